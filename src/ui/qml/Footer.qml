// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import ThrummerPanel

// Launch at login, quit, the engine's status, the version and the site link.
Column {
    id: footer

    required property AppStateModel model

    spacing: 10

    RowLayout {
        width: parent.width
        spacing: 6

        ThCheckBox {
            objectName: "launchAtLogin"
            text: qsTr("Launch at login")
            size: 11
            on: footer.model.launchAtLogin
            // The box shows what the login-item service reports afterwards.
            onFlipped: wanted => footer.model.setLaunchAtLogin(wanted)
            Accessible.name: text
        }
        Item {
            Layout.fillWidth: true
        }
        Button {
            id: quit

            objectName: "quitButton"
            leftPadding: 12
            rightPadding: 12
            topPadding: 5
            bottomPadding: 5
            onClicked: footer.model.quit()
            // Qt 6.4's own Press action does not reach `clicked` (see LinkButton).
            Accessible.onPressAction: footer.model.quit()
            Accessible.name: qsTr("Quit Thrummer")
            contentItem: ThemedText {
                // The button is named already.
                Accessible.ignored: true
                text: qsTr("Quit Thrummer")
                size: 12
                opacity: quit.down ? 0.7 : 1.0
            }
            // The fill, with the hairline stroked over it inside its edge
            // (a Rectangle's own border would replace the fill there).
            background: Rectangle {
                radius: 6
                color: TH.quit

                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: "transparent"
                    border.width: 1
                    border.color: TH.hairline
                }
                FocusRing {
                    control: quit
                    targetRadius: parent.radius
                }
            }
        }
    }
    RowLayout {
        width: parent.width
        spacing: 8

        ThemedText {
            objectName: "status"
            text: footer.model.engineRunning ? qsTr("Active") : qsTr("Idle")
            size: 10
            Accessible.name: qsTr("Status: %1").arg(text)
            color: footer.model.engineRunning ? TH.accent : TH.secondary
        }
        Item {
            Layout.fillWidth: true
        }
        ThemedText {
            objectName: "version"
            text: qsTr("ver. %1").arg(footer.model.appVersion)
            size: 10
            color: TH.secondary
        }
        LinkButton {
            objectName: "siteLink"
            text: qsTr("Thrummer")
            size: 10
            onClicked: footer.model.openSite()
            Accessible.name: qsTr("Open the Thrummer web site")
        }
    }
}
