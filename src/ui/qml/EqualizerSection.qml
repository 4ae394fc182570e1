// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import ThrummerPanel

// The equaliser: its switch, the preset picker, the fold-out bands and the
// choice to remember these settings per output device. The picker and the
// bands are dimmed and inert while the equaliser is off; the checkbox is not
// (it covers the boost and the switch too).
Column {
    id: section

    required property AppStateModel model
    property bool showEQ: false
    property Item focusTarget
    signal showEQRequested(bool value)

    spacing: 10

    RowLayout {
        width: parent.width
        spacing: 6

        ThemedText {
            text: qsTr("Equalizer")
            size: 13
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item {
            Layout.fillWidth: true
        }
        ThSwitch {
            objectName: "eqSwitch"
            scale: 0.85
            on: section.model.eqEnabled
            onFlipped: wanted => section.model.eqEnabled = wanted
            Accessible.name: qsTr("Equalizer")
            // What switching it off takes away, for a screen reader (the
            // locked controls leave its tree).
            Accessible.description: on ? "" : qsTr("Preset and bands unavailable")
        }
    }
    Row {
        spacing: 8

        ThemedText {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Preset")
            size: 13
            // The picker is named after it.
            Accessible.ignored: true
        }
        PresetPicker {
            objectName: "presetPicker"
            model: section.model
            focusTarget: section.focusTarget
            enabled: section.model.eqEnabled
        }
    }
    Column {
        objectName: "bandGroup"
        width: parent.width
        enabled: section.model.eqEnabled

        Button {
            id: disclosure

            objectName: "bandsDisclosure"
            padding: 0
            flat: true
            opacity: enabled ? 1.0 : 0.4
            background: Item {
                FocusRing {
                    control: disclosure
                    targetRadius: 3
                }
            }
            onClicked: if (enabled) section.showEQRequested(!section.showEQ)
            // Qt 6.4's own Press action does not reach `clicked` (see LinkButton).
            Accessible.onPressAction: if (enabled) section.showEQRequested(!section.showEQ)
            Keys.onReturnPressed: section.showEQRequested(!section.showEQ)
            Keys.onEnterPressed: section.showEQRequested(!section.showEQ)
            Accessible.name: qsTr("Bands")
            // Qt's accessibility has no expanded state for a button yet.
            Accessible.description: section.showEQ ? qsTr("expanded") : qsTr("collapsed")
            // Locked with the equaliser off, and out of the tree (see PresetPicker).
            Accessible.ignored: !enabled
            contentItem: Row {
                spacing: 5

                Glyph {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.right"
                    size: 9
                    rotation: section.showEQ ? 90 : 0
                }
                ThemedText {
                    text: qsTr("Bands")
                    size: 11
                    Accessible.ignored: true
                }
            }
        }
        Item {
            visible: section.showEQ
            width: parent.width
            implicitHeight: bands.implicitHeight + 6

            GraphicEQView {
                id: bands

                objectName: "graphicEQ"
                y: 6
                enabled: section.model.eqEnabled
                gains: section.model.bandGains
                labels: section.model.bandLabels
                names: section.model.bandNames
                valueText: gain => section.model.decibelText(gain)
                from: -12
                to: 12
                onEdited: newGains => section.model.bandGains = newGains
            }
        }
    }
    // Folded away with the bands unless it is on: while off it only offers
    // a choice (the tray menu offers it too), while on it says how the
    // settings behave.
    ThCheckBox {
        objectName: "rememberPerDevice"
        visible: section.showEQ || section.model.rememberPerDevice
        Accessible.ignored: !visible
        text: qsTr("Remember per output device")
        size: 11
        on: section.model.rememberPerDevice
        onFlipped: wanted => section.model.rememberPerDevice = wanted
        Accessible.name: text
    }
}
