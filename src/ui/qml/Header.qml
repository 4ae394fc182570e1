// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Layouts
import ThrummerPanel

// The panel's title with the master switch.
RowLayout {
    id: header

    required property AppStateModel model

    spacing: 6

    Glyph {
        name: "speaker.wave.3.fill"
        size: 15
        tint: header.model.enabled ? TH.accent : TH.secondary
    }
    ThemedText {
        text: qsTr("Thrummer")
        size: 15
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item {
        Layout.fillWidth: true
    }
    ThSwitch {
        objectName: "masterSwitch"
        on: header.model.enabled
        onFlipped: wanted => header.model.enabled = wanted
        Accessible.name: qsTr("Processing")
    }
}
