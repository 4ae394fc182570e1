// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import ThrummerPanel

// The output level: one slim bar per channel on a -60..0 dBFS scale and a
// marker lit while the limiter works. It reads the meter once per frame while
// the panel is visible and something plays or still shows; hidden or idle, it
// runs no clock at all.
Item {
    id: meter

    required property AppStateModel model
    readonly property bool live: visible && Window.window !== null && Window.window.visible

    // The louder channel's peak in dBFS.
    readonly property real level: -60 + 60 * Math.max(meter.model.meterLeft, meter.model.meterRight)
    // What a screen reader hears as the value: the level in whole decibels,
    // taken twice a second (Qt 6.4 gives no value interface to a progress bar
    // and has no level-bar role, so the value travels in the description, and
    // at 60 changes a second it would flood the accessibility bus).
    property string spokenLevel: qsTr("Silent")

    implicitHeight: 8
    Accessible.role: Accessible.ProgressBar
    Accessible.name: qsTr("Output level")
    Accessible.description: meter.model.meterLimiting ? qsTr("%1, limiter active").arg(spokenLevel) : spokenLevel

    Timer {
        interval: 500
        repeat: true
        triggeredOnStart: true
        running: meterClock.running
        onTriggered: meter.spokenLevel = meter.level <= -59.5 ? qsTr("Silent") : meter.model.decibelText(Math.round(meter.level))
    }
    FrameAnimation {
        id: meterClock

        objectName: "meterClock"
        running: meter.live && (meter.model.engineRunning || meter.model.meterActive)
        onRunningChanged: {
            if (running)
                meter.model.resetMeter();
        }
        onTriggered: meter.model.readMeter(frameTime)
    }

    Column {
        anchors.left: parent.left
        anchors.right: marker.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Repeater {
            model: 2

            Rectangle {
                id: track

                required property int index

                width: parent.width
                height: 3
                radius: 1.5
                color: TH.control

                Rectangle {
                    objectName: track.index === 0 ? "meterLeft" : "meterRight"
                    width: Math.round(track.width * (track.index === 0 ? meter.model.meterLeft : meter.model.meterRight))
                    height: parent.height
                    radius: parent.radius
                    color: TH.accent
                }
            }
        }
    }
    Rectangle {
        id: marker

        objectName: "limiterMarker"
        readonly property bool lit: meter.model.meterLimiting

        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 8
        height: 8
        radius: 4
        color: lit ? TH.orange : TH.control
    }
}
