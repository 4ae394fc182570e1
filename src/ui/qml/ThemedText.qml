// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import ThrummerPanel

// Text in the panel's font at `size` points, white unless told otherwise.
Text {
    property int size: 13

    color: TH.primary
    // Read as text (Qt 6.4 leaves a Text out of the accessibility tree unless
    // it says what it is). Items that a control's name already says set
    // Accessible.ignored.
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    font.family: TH.fontFamily
    font.pixelSize: size
}
