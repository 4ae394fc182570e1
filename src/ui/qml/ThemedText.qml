import QtQuick
import ThrummerPanel

// Text in the panel's font at `size` points, white unless told otherwise.
Text {
    property int size: 13

    color: TH.primary
    font.family: TH.fontFamily
    font.pixelSize: size
}
