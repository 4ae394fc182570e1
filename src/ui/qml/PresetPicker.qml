pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import ThrummerPanel

// The preset menu: its face shows the current preset's name; its items are
// the presets in table order, none checked.
Button {
    id: picker

    required property AppStateModel model
    // Focus goes back here when the menu closes, so Escape keeps working.
    property Item focusTarget
    readonly property alias menuOpen: menu.visible

    leftPadding: 10
    rightPadding: 8
    topPadding: 5
    bottomPadding: 5
    opacity: enabled ? 1.0 : 0.4
    onClicked: menu.open()
    Accessible.name: qsTr("Preset")

    contentItem: Row {
        spacing: 8

        ThemedText {
            anchors.verticalCenter: parent.verticalCenter
            text: picker.model.presetName
            size: 12
        }
        Glyph {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.up.chevron.down"
            size: 9
        }
    }
    background: Rectangle {
        radius: 6
        color: TH.control
        border.width: picker.visualFocus ? 2 : 0
        border.color: TH.accent
    }

    Menu {
        id: menu

        objectName: "presetMenu"
        // Below the button, or above it when the panel's window has no room
        // below: the menu is drawn inside that window, and squeezed into it
        // it would cover its own button. Decided each time it opens.
        function placement() {
            const window = picker.Window.window;
            if (!window)
                return picker.height + 2;
            const below = window.height - picker.mapToItem(null, 0, picker.height).y;
            const above = picker.mapToItem(null, 0, 0).y;
            const needed = menu.implicitHeight + 4;
            return below < needed && above > below ? -menu.implicitHeight - 2 : picker.height + 2;
        }

        y: picker.height + 2
        onAboutToShow: y = placement()
        padding: 4
        onClosed: {
            if (picker.focusTarget)
                picker.focusTarget.forceActiveFocus();
        }

        background: Rectangle {
            implicitWidth: 150
            radius: 6
            color: Qt.rgba(58 / 255, 58 / 255, 60 / 255, 1)
            border.width: 1
            border.color: TH.hairline
        }

        Instantiator {
            model: picker.model.presetNames
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)

            delegate: MenuItem {
                id: item

                required property string modelData

                text: modelData
                implicitHeight: 22
                leftPadding: 10
                rightPadding: 10
                onTriggered: picker.model.applyPreset(modelData)
                contentItem: ThemedText {
                    text: item.text
                    size: 12
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 4
                    color: item.highlighted ? TH.accent : "transparent"
                }
            }
        }
    }
}
