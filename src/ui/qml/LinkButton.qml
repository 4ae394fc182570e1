import QtQuick
import QtQuick.Controls.Basic
import ThrummerPanel

// A plain button: just its caption, in the accent colour.
Button {
    id: control

    property int size: 10

    padding: 0
    flat: true
    background: Item {}
    contentItem: ThemedText {
        text: control.text
        size: control.size
        color: TH.accent
        opacity: control.down ? 0.6 : 1.0
        font.underline: control.visualFocus
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
