// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound
import QtQuick
import ThrummerPanel

// One vertical slider per gain with its caption under it. Moving slider i
// hands back the whole sequence with only element i replaced. When not
// enabled the row is drawn at 40 % and takes no input.
Row {
    id: view

    property var gains: []
    property var labels: []
    property real from: -12
    property real to: 12
    // Keyboard steps of every slider, and what a screen reader hears: each
    // slider's name (its band, "31 Hz") and its value in words ("+5 dB").
    property real keyStep: 0.5
    property real pageStep: 3
    property var names: []
    property var valueText: gain => String(gain)
    signal edited(var gains)

    spacing: 6
    opacity: enabled ? 1.0 : 0.4

    Repeater {
        model: view.gains.length

        Column {
            id: column

            required property int index

            spacing: 4

            VerticalSlider {
                objectName: "band" + column.index
                width: 18
                height: 90
                from: view.from
                to: view.to
                keyStep: view.keyStep
                pageStep: view.pageStep
                value: view.gains[column.index]
                name: view.names[column.index] ?? view.labels[column.index]
                valueText: view.valueText(view.gains[column.index])
                onMoved: newValue => {
                    const gains = Array.from(view.gains);
                    gains[column.index] = newValue;
                    view.edited(gains);
                }
            }
            ThemedText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: view.labels[column.index]
                size: 8
                color: TH.secondary
                // The slider's name says it already.
                Accessible.ignored: true
            }
        }
    }
}
