// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import ThrummerPanel

// The device being played on, and the picker. The picker is a native menu:
// device names can be wider than the panel, and menus drawn inside the
// panel's window would be cut off at its edge.
RowLayout {
    id: row

    required property AppStateModel model

    spacing: 8

    Glyph {
        name: "hifispeaker.fill"
        size: 13
    }
    Column {
        Layout.fillWidth: true
        spacing: 1

        ThemedText {
            text: qsTr("Output")
            size: 10
            color: TH.secondary
            // The picker is named after it.
            Accessible.ignored: true
        }
        ThemedText {
            objectName: "deviceName"
            width: parent.width
            text: row.model.deviceName
            size: 13
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    Button {
        id: picker

        objectName: "devicePicker"
        padding: 2
        flat: true
        background: Item {
            FocusRing {
                control: picker
                targetRadius: 3
            }
        }
        contentItem: Glyph {
            name: "slider.horizontal.3"
            size: 13
            opacity: picker.down ? 0.6 : 1.0
        }
        onClicked: row.model.popUpDevicePicker(picker)
        Keys.onReturnPressed: row.model.popUpDevicePicker(picker)
        Keys.onEnterPressed: row.model.popUpDevicePicker(picker)
        // Qt 6.4's own Press action does not reach `clicked` (see LinkButton).
        Accessible.onPressAction: row.model.popUpDevicePicker(picker)
        // As a combo box: the arrows change the choice without the menu.
        Keys.onUpPressed: row.model.stepDeviceChoice(-1)
        Keys.onDownPressed: row.model.stepDeviceChoice(1)
        // A screen reader hears the current choice after the name. (Qt 6.4
        // keeps a button's role whatever the item sets, so it stays a button.)
        Accessible.name: qsTr("Output device")
        Accessible.description: row.model.deviceChoice
    }
}
