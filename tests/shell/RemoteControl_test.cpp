// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/RemoteControl.h"

#include <gtest/gtest.h>

#include "audio/AudioEngine.h"
#include "state/AppStateHarness.h"

namespace {

using shell::answerRemoteRequest;

// Tests the text requests that steer a running program: each takes one line and gives reply lines
// that end in "ok" or consist of an error. The fixture adds two devices, makes "speakers" the
// default and only then builds the model. Requests go through answerRemoteRequest(), and status()
// reads the outcome back from the model's own status lines.
class RemoteControl : public ::testing::Test {
 protected:
  RemoteControl() {
    app.addDevice(10, "speakers");
    app.addDevice(11, "usb-dac");
    app.hal.setDefaultOutputDevice(10);
    app.make();
  }
  QString status(const char* key) {
    // The ": " is part of the match, so a key that merely begins another one does not match it.
    // For "boostPercent: 150" the key's 12 characters and the 2 after it are cut off, which leaves
    // "150".
    for (const QString& line : shell::statusLines(*app.state))
      if (line.startsWith(QString::fromUtf8(key) + ": ")) return line.mid(int(strlen(key)) + 2);
    return "<missing>";
  }
  testsupport::AppStateHarness app;
};

TEST_F(RemoteControl, EachRequestActsThroughTheModelAndIsSaved) {
  struct Case {
    const char* request;
    const char* key;
    const char* shown;
    const char* storeKey;
  };
  // The rows run in order on one model and build on each other: the first toggle shows false
  // because "on" came before it, and the last row needs the pin set by the row above.
  const Case cases[] = {
      {"on", "enabled", "true", "enabled"},
      {"toggle", "enabled", "false", "enabled"},
      {"toggle", "enabled", "true", "enabled"},
      {"off", "enabled", "false", "enabled"},
      {"boost 150", "boostPercent", "150", "boostPercent"},
      {"eq on", "eqEnabled", "true", "eqEnabled"},
      {"preset Rock", "presetName", "Rock", "presetName"},
      {"device usb-dac", "pinnedDeviceUID", "usb-dac", "pinnedDeviceUID"},
      {"device default", "deviceMode", "followDefault", "deviceMode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Cleared for each row, so that a write made by an earlier request cannot pass for this one's.
    app.memory.clearWrites();
    EXPECT_EQ(answerRemoteRequest(*app.state, c.request), QStringList{"ok"});
    EXPECT_EQ(status(c.key).toStdString(), c.shown);
    bool written = false;
    for (const auto& write : app.memory.writes()) written |= write.key == c.storeKey;
    EXPECT_TRUE(written);
  }
  // A pinned device, then following the default again keeps the pin.
  EXPECT_EQ(status("pinnedDeviceUID"), "usb-dac");
  EXPECT_EQ(status("bandGains").toStdString(), "5, 4, 3, 1, -1, -1, 1, 3, 4, 4");  // Rock
}

TEST_F(RemoteControl, StatusListsTheStateAndTheEngine) {
  answerRemoteRequest(*app.state, "device usb-dac");
  answerRemoteRequest(*app.state, "on");
  const QStringList reply = answerRemoteRequest(*app.state, "status");
  // The closing "ok" counts as one of the twelve. The checks below go by position, so moving a
  // status line breaks them.
  ASSERT_EQ(reply.size(), 12);
  EXPECT_EQ(reply.constLast(), "ok");
  EXPECT_EQ(reply[0], "out enabled: true");
  EXPECT_EQ(reply[1], "out running: true");
  EXPECT_EQ(reply[6], "out deviceMode: pinned");
  EXPECT_EQ(reply[8], "out output: usb-dac (usb-dac)");
  EXPECT_EQ(reply[9], "out lastError: none");
}

TEST_F(RemoteControl, TheUsersOwnPresetsAreThereByName) {
  app.state->setBandGains({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_FALSE(app.state->saveUserPreset("Late Night").has_value());
  // Rock replaces the gains in between, so the 1 to 10 read below must come from the saved preset.
  answerRemoteRequest(*app.state, "preset Rock");
  EXPECT_EQ(answerRemoteRequest(*app.state, "preset Late Night"), QStringList{"ok"});
  EXPECT_EQ(status("presetName").toStdString(), "Late Night");
  EXPECT_EQ(status("bandGains").toStdString(), "1, 2, 3, 4, 5, 6, 7, 8, 9, 10");
  // The user's presets follow the built-in ones in the list, of which Podcast is the last.
  EXPECT_TRUE(answerRemoteRequest(*app.state, "preset Nope")[0].endsWith(", Podcast, Late Night"));
}

TEST_F(RemoteControl, UnknownNamesAreRefusedWithTheValidOnes) {
  // Compared again at the end: a refused request must leave the state as it was.
  const auto before = shell::statusLines(*app.state);
  // Names are matched by case: "Rock" exists, "rock" does not.
  const QStringList preset = answerRemoteRequest(*app.state, "preset rock");
  ASSERT_EQ(preset.size(), 1);
  EXPECT_EQ(preset[0],
            "error 2 unknown preset \"rock\"; presets: Flat, Bass Boost, Treble Boost, Vocal, "
            "Loudness, Rock, Electronic, Classical, Podcast");
  EXPECT_EQ(answerRemoteRequest(*app.state, "device hdmi"),
            QStringList{"error 2 unknown device \"hdmi\"; devices: default, speakers (speakers), "
                        "usb-dac (usb-dac)"});
  // The first 40 characters end just before the limits, so the range can change without touching
  // this test.
  EXPECT_EQ(answerRemoteRequest(*app.state, "boost 1000")[0].left(40),
            "error 2 --boost takes a percentage from ");
  EXPECT_EQ(answerRemoteRequest(*app.state, "volume 3"), QStringList{"error 2 unknown request"});
  EXPECT_EQ(shell::statusLines(*app.state), before);
}

}  // namespace
