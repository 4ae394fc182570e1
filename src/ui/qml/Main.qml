// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound
import QtQuick
import ThrummerPanel

// The popover's panel: 320 points wide, as tall as its rows. Rows that are
// hidden take no space and add no spacing. The card draws its own rounded
// frame and rim, so its edge shows on any desktop; where the window can be
// translucent the popover gives it a margin for a soft shadow.
Item {
    id: root

    required property AppStateModel model
    // Whether the band sliders are unfolded; the panel's own state.
    property bool showEQ: false
    // Set by the popover: room around the card for its shadow (0: none), and
    // whether the panel is shown as an ordinary window for want of a tray.
    property int shadowMargin: 0
    property bool detached: false
    // Cleared when a tray arrives while the panel is open as a window.
    property bool trayMissing: true
    // Set by the popover: the most the window may take (0: no limit). On a
    // screen too small for all the rows the card keeps to it and its rows
    // scroll, following the keyboard focus.
    property int maximumHeight: 0
    readonly property int cornerRadius: 10

    width: card.width + 2 * shadowMargin
    height: card.height + 2 * shadowMargin
    focus: true
    Keys.onEscapePressed: root.model.closePanel()

    // The shadow: rings that fade outwards, under the card's rounded edge.
    Repeater {
        model: root.shadowMargin
        delegate: Rectangle {
            id: ring

            required property int index

            x: ring.index
            y: ring.index + 2
            width: root.width - 2 * ring.index
            height: root.height - 2 * ring.index - 2
            radius: root.cornerRadius + root.shadowMargin - ring.index
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.32 * Math.pow((ring.index + 1) / root.shadowMargin, 2))
        }
    }

    Rectangle {
        id: card

        objectName: "card"
        x: root.shadowMargin
        y: root.shadowMargin
        width: 320
        height: root.maximumHeight > 0
                ? Math.min(scroller.contentHeight, root.maximumHeight - 2 * root.shadowMargin)
                : scroller.contentHeight
        radius: root.cornerRadius
        color: TH.card

        Flickable {
            id: scroller

            objectName: "scroller"
            anchors.fill: parent
            contentWidth: width
            contentHeight: rows.implicitHeight + 32
            clip: contentHeight > height
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds

            // Brings the focused control into view when the rows scroll.
            function reveal(item: Item) {
                if (!item || !scroller.interactive)
                    return;
                const top = item.mapToItem(scroller.contentItem, 0, 0).y - 8;
                const bottom = top + item.height + 16;
                if (top < scroller.contentY)
                    scroller.contentY = Math.max(0, top);
                else if (bottom > scroller.contentY + scroller.height)
                    scroller.contentY = Math.min(scroller.contentHeight - scroller.height,
                                                 bottom - scroller.height);
            }
            Connections {
                target: root.Window.window
                function onActiveFocusItemChanged() {
                    scroller.reveal(root.Window.activeFocusItem);
                }
            }

            Column {
                id: rows

                x: 16
                y: 16
                width: card.width - 32
                spacing: 14

                Header {
                    width: parent.width
                    model: root.model
                }
                ThemedText {
                    objectName: "trayHint"
                    width: parent.width
                    visible: root.detached && root.trayMissing
                    text: qsTr("No tray found: add a tray to your panel for the icon.")
                    size: 10
                    color: TH.secondary
                    wrapMode: Text.WordWrap
                    Accessible.ignored: !visible
                }
                PermissionBanner {
                    objectName: "permissionBanner"
                    width: parent.width
                    model: root.model
                    visible: root.model.permissionDenied
                    Accessible.ignored: !visible
                }
                DeviceRow {
                    width: parent.width
                    model: root.model
                }
                Hairline {
                    width: parent.width
                }
                BoostSection {
                    width: parent.width
                    model: root.model
                }
                Hairline {
                    width: parent.width
                }
                EqualizerSection {
                    width: parent.width
                    model: root.model
                    showEQ: root.showEQ
                    focusTarget: root
                    onShowEQRequested: value => root.showEQ = value
                }
                ThemedText {
                    objectName: "errorLine"
                    width: parent.width
                    visible: root.model.hasLastError && !root.model.permissionDenied
                    text: root.model.lastError
                    size: 10
                    color: TH.red
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    // An alert: screen readers announce it when it appears.
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                    // A hidden alert is no alert (and has no text to name it).
                    Accessible.ignored: !visible
                }
                Hairline {
                    width: parent.width
                }
                Footer {
                    width: parent.width
                    model: root.model
                }
            }
        }
    }
    // The rim, stroked over the card's edge.
    Rectangle {
        objectName: "rim"
        x: card.x
        y: card.y
        width: card.width
        height: card.height
        radius: root.cornerRadius
        color: "transparent"
        border.width: 1
        border.color: TH.rim
    }
}
