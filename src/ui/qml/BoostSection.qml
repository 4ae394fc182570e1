// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import ThrummerPanel

// The boost: its readout, the slider, the reset to 100 % and the output's
// level meter.
Column {
    id: section

    required property AppStateModel model

    spacing: 6

    RowLayout {
        width: parent.width
        spacing: 6

        ThemedText {
            text: qsTr("Boost")
            size: 13
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item {
            Layout.fillWidth: true
        }
        ThemedText {
            objectName: "boostReadout"
            text: section.model.boostReadout
            size: 11
            color: TH.secondary
        }
    }
    RowLayout {
        width: parent.width
        spacing: 8

        Glyph {
            name: "speaker.fill"
            size: 12
        }
        ThSlider {
            objectName: "boostSlider"
            Layout.fillWidth: true
            from: section.model.boostMinimum
            to: section.model.boostMaximum
            stepSize: 1
            snapMode: Slider.SnapAlways
            value: section.model.boostPercent
            keyStep: 1
            pageStep: 10
            valueText: section.model.boostValueText
            onValueRequested: wanted => section.model.boostPercent = wanted
            Accessible.name: qsTr("Boost")
        }
        Glyph {
            name: "speaker.wave.3.fill"
            size: 13
        }
    }
    RowLayout {
        width: parent.width
        spacing: 6

        ThemedText {
            text: qsTr("25%")
            size: 10
            color: TH.tertiary
            // The slider's range says it.
            Accessible.ignored: true
        }
        Item {
            Layout.fillWidth: true
        }
        LinkButton {
            objectName: "boostReset"
            text: qsTr("100%")
            size: 10
            onClicked: section.model.resetBoost()
            Accessible.name: qsTr("Reset boost to 100%")
        }
        Item {
            Layout.fillWidth: true
        }
        ThemedText {
            text: qsTr("300%")
            size: 10
            color: TH.tertiary
            Accessible.ignored: true
        }
    }
    LevelMeter {
        objectName: "levelMeter"
        width: parent.width
        model: section.model
    }
}
