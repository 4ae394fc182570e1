// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import ThrummerPanel

// The boost: its readout, the slider, the reset to 100 % and, while
// processing runs, the output's level meter.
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
        // The readout with figures of equal width, so that it keeps its
        // width while the slider moves: every digit gets the cell of the
        // widest. (Qt 6.4 cannot ask the font for its tabular figures.)
        Row {
            id: readout

            objectName: "boostReadout"
            readonly property string text: section.model.boostReadout
            readonly property real digitWidth: {
                let widest = 0;
                for (const digit of "0123456789")
                    widest = Math.max(widest, readoutMetrics.advanceWidth(digit));
                return widest;
            }

            Accessible.role: Accessible.StaticText
            Accessible.name: text

            FontMetrics {
                id: readoutMetrics

                font.family: TH.fontFamily
                font.pixelSize: 11
            }
            Repeater {
                model: Array.from(readout.text)

                ThemedText {
                    required property string modelData

                    width: /[0-9]/.test(modelData) ? readout.digitWidth : readoutMetrics.advanceWidth(modelData)
                    horizontalAlignment: Text.AlignHCenter
                    text: modelData
                    size: 11
                    color: TH.secondary
                    Accessible.ignored: true
                }
            }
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
            modelValue: section.model.boostPercent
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
    // Only while processing runs: with nothing processed there is no level
    // to show, and the panel keeps its plain height.
    LevelMeter {
        objectName: "levelMeter"
        width: parent.width
        visible: section.model.engineRunning
        Accessible.ignored: !visible
        model: section.model
    }
}
