// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import ThrummerPanel

// The preset menu: its face shows the current preset's name; its items are
// the built-in presets in table order, a separator, the user's presets in the
// order saved, then "Save as Preset…" and, while the current preset is one of
// the user's, "Rename…" and "Delete". No item is checked.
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
    // Also not for a screen reader's press while the equaliser is off.
    onClicked: if (enabled) menu.open()
    Keys.onReturnPressed: menu.open()
    Keys.onEnterPressed: menu.open()
    // Qt 6.4's own Press action does not reach `clicked` (see LinkButton).
    Accessible.onPressAction: if (enabled) menu.open()
    // A screen reader hears the current preset after the name. (Qt 6.4
    // keeps a button's role whatever the item sets, so it stays a button.)
    Accessible.name: qsTr("Preset")
    Accessible.description: picker.model.presetName
    // Qt 6.4 cannot report a Qt Quick item as disabled: while it is locked,
    // it leaves the accessibility tree (the equaliser switch says why).
    Accessible.ignored: !enabled

    contentItem: Row {
        spacing: 8

        ThemedText {
            anchors.verticalCenter: parent.verticalCenter
            // A preset's name is its identifier: shown as stored, in every
            // language.
            text: picker.model.presetName
            size: 12
            Accessible.ignored: true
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

        FocusRing {
            control: picker
            targetRadius: parent.radius
        }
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
            model: picker.model.presetMenuItems
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)

            delegate: MenuItem {
                id: item

                required property var modelData
                readonly property string kind: modelData.kind
                readonly property bool separator: kind === "separator"

                text: modelData.text
                enabled: !separator
                implicitHeight: separator ? 5 : 20
                leftPadding: 10
                rightPadding: 10
                onTriggered: {
                    if (kind === "preset")
                        picker.model.applyPreset(modelData.text);
                    else if (kind === "save")
                        nameDialog.ask("save", "");
                    else if (kind === "rename")
                        nameDialog.ask("rename", picker.model.presetName);
                    else if (kind === "delete")
                        picker.model.deleteCurrentPreset();
                }
                contentItem: Item {
                    implicitHeight: label.implicitHeight

                    ThemedText {
                        id: label

                        anchors.verticalCenter: parent.verticalCenter
                        visible: !item.separator
                        text: item.text
                        size: 12
                    }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: item.separator
                        width: parent.width
                        height: 1
                        color: TH.hairline
                    }
                }
                background: Rectangle {
                    radius: 4
                    color: item.highlighted && !item.separator ? TH.accent : "transparent"
                }
            }
        }
    }

    // Asks for a preset's name: for "Save as Preset…" and "Rename…". The
    // model's answer decides: an error keeps the dialog open and shows why.
    Popup {
        id: nameDialog

        property string action: "save"

        function ask(what, initial) {
            action = what;
            field.text = initial;
            error.text = "";
            open();
            field.selectAll();
            field.forceActiveFocus();
        }
        function accept() {
            const answer = action === "rename" ? picker.model.renameCurrentPreset(field.text) : picker.model.saveUserPreset(field.text);
            if (answer === "")
                close();
            else
                error.text = answer;
        }

        objectName: "presetNameDialog"
        // Centred in the panel's window (the popup is drawn inside it).
        x: {
            const window = picker.Window.window;
            return window ? Math.round(picker.mapFromItem(null, (window.width - width) / 2, 0).x) : 0;
        }
        y: {
            const window = picker.Window.window;
            return window ? Math.round(picker.mapFromItem(null, 0, (window.height - height) / 3).y) : 0;
        }
        width: 240
        modal: true
        focus: true
        padding: 12
        onClosed: {
            if (picker.focusTarget)
                picker.focusTarget.forceActiveFocus();
        }
        background: Rectangle {
            radius: 8
            color: Qt.rgba(58 / 255, 58 / 255, 60 / 255, 1)
            border.width: 1
            border.color: TH.hairline
        }

        contentItem: Column {
            spacing: 8

            ThemedText {
                text: nameDialog.action === "rename" ? qsTr("Rename preset") : qsTr("Save as preset")
                size: 13
                font.weight: Font.DemiBold
            }
            TextField {
                id: field

                objectName: "presetNameField"
                width: parent.width
                maximumLength: 256
                color: TH.primary
                font.pixelSize: 12
                placeholderText: qsTr("Preset name")
                placeholderTextColor: TH.tertiary
                selectByMouse: true
                Accessible.name: qsTr("Preset name")
                onAccepted: nameDialog.accept()
                background: Rectangle {
                    radius: 5
                    color: TH.control
                    border.width: field.activeFocus ? 2 : 0
                    border.color: TH.accent
                }
            }
            ThemedText {
                id: error

                objectName: "presetNameError"
                width: parent.width
                visible: text !== ""
                wrapMode: Text.Wrap
                size: 11
                color: TH.red
            }
            Row {
                anchors.right: parent.right
                spacing: 8

                PushButton {
                    text: qsTr("Cancel")
                    onClicked: nameDialog.close()
                }
                PushButton {
                    objectName: "presetNameOk"
                    text: nameDialog.action === "rename" ? qsTr("Rename") : qsTr("Save")
                    onClicked: nameDialog.accept()
                }
            }
        }
    }
}
