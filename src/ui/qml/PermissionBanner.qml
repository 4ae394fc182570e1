// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import ThrummerPanel

// Shown while audio capture is not permitted: what to do, and a way there.
Rectangle {
    id: banner

    required property AppStateModel model

    implicitHeight: content.implicitHeight + 16
    radius: 8
    color: TH.bannerFill
    // Announced when it appears, with what to do.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: qsTr("Audio recording permission needed")

    Column {
        id: content

        x: 8
        y: 8
        width: banner.width - 16
        spacing: 4

        Row {
            spacing: 5

            Glyph {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: 11
                tint: TH.orange
            }
            ThemedText {
                text: qsTr("Audio recording permission needed")
                size: 11
                color: TH.orange
                // The banner is named after it.
                Accessible.ignored: true
            }
        }
        ThemedText {
            width: parent.width
            // What can withhold it here: the sound server's access rules or a
            // sandbox's permissions, not a settings page of the system.
            Accessible.ignored: !banner.visible
            text: qsTr("Allow Thrummer to record the sound of other applications (in the permissions of its sandbox, or the sound server's access rules), then switch it on again.")
            size: 10
            color: TH.secondary
            wrapMode: Text.WordWrap
        }
        PushButton {
            objectName: "privacyButton"
            text: qsTr("Open Privacy Settings")
            size: 11
            onClicked: banner.model.openPrivacySettings()
            Accessible.name: text
            // Hidden with the banner, it leaves the tree with it (an ignored
            // item's children would be lifted into the panel otherwise).
            Accessible.ignored: !banner.visible
        }
    }
}
