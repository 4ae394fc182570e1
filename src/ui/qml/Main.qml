import QtQuick
import ThrummerPanel

// The popover's panel: 320 points wide, as tall as its rows. Rows that are
// hidden take no space and add no spacing.
Rectangle {
    id: root

    required property AppStateModel model
    // Whether the band sliders are unfolded; the panel's own state.
    property bool showEQ: false

    width: 320
    height: rows.implicitHeight + 32
    color: TH.card
    focus: true
    Keys.onEscapePressed: root.model.closePanel()

    Column {
        id: rows

        x: 16
        y: 16
        width: root.width - 32
        spacing: 14

        Header {
            width: parent.width
            model: root.model
        }
        PermissionBanner {
            objectName: "permissionBanner"
            width: parent.width
            model: root.model
            visible: root.model.permissionDenied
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
