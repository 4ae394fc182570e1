// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import ThrummerPanel

// The 1-point separator between the panel's sections.
Rectangle {
    implicitHeight: 1
    color: TH.hairline
}
