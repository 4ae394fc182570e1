// SPDX-License-Identifier: GPL-3.0-or-later
// Leaving applications out, or taking only some, against a real session:
// a change while processing puts the streams left alone back where they
// played before at once, and moves the ones taken now; a stop leaves every
// stream exactly as before the start.

#include <gtest/gtest.h>

#include <algorithm>

#include "audio/AudioEngine.h"
#include "coreaudio/Properties.h"
#include "integration/support/HalView.h"
#include "integration/support/Session.h"
#include "integration/support/SessionTest.h"

namespace {

using namespace std::chrono_literals;
using itest::linkedTo;

class PipeWireAppList : public itest::SessionTest {
 protected:
  PipeWireAppList()
      : engine(audio::AudioEngine::make(*hardware, mainQueue)),
        tone(itest::writeTone(dir.path(), 440, 0.2, 60)) {}

  // A player of the application `application`, carried on its stream as a
  // media player's would be: by its program's name (as the Pulse bridge's
  // streams carry it) or, with `byName`, by the name it gives itself.
  itest::Child player(const std::string& application, const std::string& node,
                      bool byName = false) {
    const std::string key = byName ? "application.name" : "application.process.binary";
    return itest::Child(
        {"pw-play", "-P", "{ " + key + "=" + application + " node.name=" + node + " }", tone});
  }

  // Where each stream plays: the sink it is linked to, or the tap.
  void expectPlaying(const std::vector<std::pair<std::string, std::string>>& where) {
    for (const auto& [stream, sink] : where)
      EXPECT_TRUE(itest::waitFor([&] { return linkedTo(stream, sink); }, 5s))
          << stream << " should play on " << sink;
  }

  std::shared_ptr<audio::AudioEngine> engine;
  std::string tone;
};

TEST_F(PipeWireAppList, ListedApplicationsGoAndComeBackAtOnceAndAStopLeavesAllAsBefore) {
  auto music = player("musicplayer", "music");
  auto call = player("voicecall", "call", true);
  auto video = player("videoplayer", "video");
  for (const char* node : {"music", "call", "video"})
    ASSERT_TRUE(itest::waitFor([&] { return itest::nodeId("node.name", node).has_value(); }, 5s));
  // The call was put on the headphones by the user.
  const std::uint32_t callId = itest::nodeId("node.name", "call").value();
  itest::setMetadata(callId, "target.object", "headphones", "");
  expectPlaying({{"music", "speakers"}, {"call", "headphones"}, {"video", "speakers"}});
  const auto before = itest::defaultMetadata();

  // What the user chooses from: each application once, by its name.
  auto playing = CA::readPlayingApplications(*hardware);
  std::sort(playing.begin(), playing.end());
  EXPECT_EQ(playing, (std::vector<std::string>{"musicplayer", "videoplayer", "voicecall"}));

  engine->start("speakers");
  ASSERT_TRUE(engine->isRunning());
  expectPlaying({{"music", "thrummer.tap"}, {"call", "thrummer.tap"}, {"video", "thrummer.tap"}});
  // Our own streams are never among them.
  EXPECT_EQ(CA::readPlayingApplications(*hardware).size(), 3u);

  struct Step {
    const char* what;
    std::vector<std::string> applications;
    bool exclusive;
    std::vector<std::pair<std::string, std::string>> where;
  };
  const Step steps[] = {
      {"leave the call alone",
       {"voicecall"},
       true,
       {{"call", "headphones"}, {"music", "thrummer.tap"}, {"video", "thrummer.tap"}}},
      {"take everything again",
       {},
       true,
       {{"call", "thrummer.tap"}, {"music", "thrummer.tap"}, {"video", "thrummer.tap"}}},
      {"only the music player",
       {"musicplayer"},
       false,
       {{"music", "thrummer.tap"}, {"call", "headphones"}, {"video", "speakers"}}},
      {"only the music player and the video",
       {"musicplayer", "videoplayer"},
       false,
       {{"music", "thrummer.tap"}, {"video", "thrummer.tap"}, {"call", "headphones"}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    engine->setApplications(step.applications, step.exclusive);
    expectPlaying(step.where);
    // Left alone means as before the start: the call's own choice is back.
    if (!linkedTo("call", "thrummer.tap")) {
      EXPECT_EQ(itest::metadataValue(callId, "target.object"), "headphones");
    }
  }

  // Streams that start now go where the choice says, also after the
  // application itself restarted.
  video = player("videoplayer", "video");
  auto other = player("soundboard", "board");
  expectPlaying({{"video", "thrummer.tap"}, {"board", "speakers"}});
  EXPECT_FALSE(linkedTo("board", "thrummer.tap"));

  engine->stop();
  expectPlaying({{"music", "speakers"}, {"call", "headphones"}, {"video", "speakers"}});
  // The streams started before the run have their metadata as before; the
  // restarted video and the late one had none of ours to keep.
  const auto after = itest::defaultMetadata();
  for (const auto& line : before)
    EXPECT_NE(std::find(after.begin(), after.end(), line), after.end()) << line;
  const std::uint32_t videoId = itest::nodeId("node.name", "video").value();
  const std::uint32_t boardId = itest::nodeId("node.name", "board").value();
  EXPECT_FALSE(itest::metadataValue(videoId, "target.object"));
  EXPECT_FALSE(itest::metadataValue(boardId, "target.object"));
}

TEST_F(PipeWireAppList, TheChoiceMadeBeforeTheStartShapesTheRun) {
  auto music = player("musicplayer", "music");
  auto call = player("voicecall", "call", true);
  for (const char* node : {"music", "call"})
    ASSERT_TRUE(itest::waitFor([&] { return itest::nodeId("node.name", node).has_value(); }, 5s));
  engine->setApplications({"voicecall"}, true);
  engine->start("headphones");
  expectPlaying({{"music", "thrummer.tap"}, {"call", "speakers"}});
  // Never moved, so never taken: its metadata was never written.
  EXPECT_FALSE(itest::metadataValue(itest::nodeId("node.name", "call").value(), "target.object"));
  engine->stop();
  expectPlaying({{"music", "speakers"}, {"call", "speakers"}});
}

}  // namespace
