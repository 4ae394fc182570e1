// SPDX-License-Identifier: GPL-3.0-or-later
// Moving other applications' streams into the tap and putting them back
// exactly, on a graph mirror with a metadata writer that echoes like the
// server does. No daemon needed.

#include "platform/hal/pipewire/Router.h"

#include <gtest/gtest.h>

namespace hal::pipewire {
namespace {

constexpr const char* kTap = "thrummer.tap";

struct Write {
  std::uint32_t subject;
  std::string key;
  std::optional<std::string> type;
  std::optional<std::string> value;
};

// Records writes; apply() lands them in the mirror and reports them to the
// router, as the server's echo would.
class EchoingWriter : public MetadataWriter {
 public:
  void set(std::uint32_t subject, std::string_view key, const std::string* type,
           const std::string* value) override {
    Write write{subject, std::string(key), std::nullopt, std::nullopt};
    if (type != nullptr) write.type = *type;
    if (value != nullptr) write.value = *value;
    pending.push_back(write);
    all.push_back(write);
  }
  void apply(GraphModel& graph, Router& router) {
    auto writes = std::move(pending);
    pending.clear();
    for (const Write& w : writes) {
      auto key = std::pair<std::uint32_t, std::string>(w.subject, w.key);
      if (w.value)
        graph.defaults->entries[key] = MetadataValue{w.type.value_or(""), *w.value};
      else
        graph.defaults->entries.erase(key);
      router.metadataChanged(graph, w.subject, w.key);
    }
  }
  std::vector<Write> pending;
  std::vector<Write> all;
};

class PipeWireRouter : public ::testing::Test {
 protected:
  PipeWireRouter() {
    graph.defaults = MetadataRecord{};
    graph.defaults->id = 35;
    graph.defaults->name = "default";
    graph.defaults->synced = true;
    graph.clients[40] = ClientRecord{40, {{"application.process.id", "100"}}, true};
    graph.clients[41] = ClientRecord{41, {{"application.process.id", "42"}}, true};
  }

  NodeRecord& addStream(std::uint32_t id, std::uint32_t client = 40) {
    NodeRecord node{id,
                    1000u + id,
                    {{"media.class", "Stream/Output/Audio"}, {"client.id", std::to_string(client)}},
                    true};
    return graph.nodes[id] = node;
  }
  void setEntry(std::uint32_t subject, const std::string& key, const std::string& value,
                const std::string& type = "") {
    graph.defaults->entries[{subject, key}] = MetadataValue{type, value};
  }
  const MetadataValue* entry(std::uint32_t subject, const std::string& key) {
    return graph.defaults->value(subject, key);
  }

  GraphModel graph;
  EchoingWriter writer;
  std::vector<std::vector<MoveEntry>> journals;
  bool journalWritable = true;
  Router router{writer, [this](const std::string&, const std::vector<MoveEntry>& entries, bool) {
                  if (!journalWritable) return false;
                  journals.push_back(entries);
                  return true;
                }};
};

struct OriginalRow {
  const char* what;
  std::optional<MetadataValue> original;
};

TEST_F(PipeWireRouter, MovesOtherApplicationsStreamsByNameAndJournalsFirst) {
  addStream(50);
  addStream(51, 41);  // our own process
  router.engage(graph, kTap, {42});
  ASSERT_EQ(writer.pending.size(), 1u);
  EXPECT_EQ(writer.pending[0].subject, 50u);
  EXPECT_EQ(writer.pending[0].key, "target.object");
  EXPECT_FALSE(writer.pending[0].type);  // a name, typeless: never a number
  EXPECT_EQ(writer.pending[0].value, kTap);
  // First the empty journal, on disk before anything moves; then the move.
  ASSERT_EQ(journals.size(), 2u);
  EXPECT_TRUE(journals[0].empty());
  ASSERT_EQ(journals[1].size(), 1u);
  EXPECT_EQ(journals[1][0], (MoveEntry{50, 1050, std::nullopt}));
}

TEST_F(PipeWireRouter, AJournalThatCannotBeWrittenMovesNothing) {
  addStream(50);
  journalWritable = false;
  EXPECT_FALSE(router.engage(graph, kTap, {}));
  EXPECT_FALSE(router.engaged());
  EXPECT_TRUE(writer.all.empty());

  // Written at engage but failing later: that stream stays where it is.
  journalWritable = true;
  ASSERT_TRUE(router.engage(graph, kTap, {}));
  journalWritable = false;
  addStream(51);
  router.nodeChanged(graph, graph.nodes[51]);
  for (const Write& w : writer.all) EXPECT_NE(w.subject, 51u);
  EXPECT_EQ(router.moves().count(51), 0u);
}

TEST_F(PipeWireRouter, ARestoreStaysInTheJournalUntilTheServerShowsIt) {
  addStream(50);
  setEntry(50, "target.object", "headphones");
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  router.disengage(graph);
  ASSERT_EQ(router.restoring().size(), 1u);
  ASSERT_EQ(journals.back().size(), 1u);
  EXPECT_EQ(journals.back()[0].original, (MetadataValue{"", "headphones"}));
  writer.apply(graph, router);
  EXPECT_TRUE(router.restoring().empty());
  EXPECT_TRUE(journals.back().empty());
}

// A change of the applications taken while engaged: what is left alone now
// goes back exactly as at a stop, and stays journalled until the server shows
// it back; what is taken now moves.
TEST_F(PipeWireRouter, AnApplicationLeftOutWhileEngagedGoesBackExactlyAndComesAgain) {
  addStream(50).props["application.name"] = "voicecall";
  addStream(51).props["application.name"] = "music";
  setEntry(50, "target.object", "headphones");
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  ASSERT_EQ(router.moves().size(), 2u);

  router.setApplications(graph, ApplicationFilter{{"voicecall"}, true});
  ASSERT_EQ(writer.pending.size(), 1u);
  EXPECT_EQ(writer.pending[0].subject, 50u);
  EXPECT_EQ(writer.pending[0].value, "headphones");
  EXPECT_EQ(router.moves().count(50), 0u);
  EXPECT_EQ(router.restoring().count(50), 1u);
  ASSERT_EQ(journals.back().size(), 2u);  // the music held, the call on its way back
  writer.apply(graph, router);
  EXPECT_TRUE(router.restoring().empty());
  ASSERT_EQ(journals.back().size(), 1u);
  EXPECT_EQ(journals.back()[0].subject, 51u);
  // Left alone it stays, whatever else happens to it.
  router.nodeChanged(graph, graph.nodes[50]);
  EXPECT_TRUE(writer.pending.empty());

  router.setApplications(graph, ApplicationFilter{});
  ASSERT_EQ(writer.pending.size(), 1u);
  EXPECT_EQ(writer.pending[0].value, kTap);
  writer.apply(graph, router);
  router.disengage(graph);
  writer.apply(graph, router);
  EXPECT_EQ(*entry(50, "target.object"), (MetadataValue{"", "headphones"}));
  EXPECT_EQ(entry(51, "target.object"), nullptr);
  EXPECT_TRUE(journals.back().empty());
}

// Left out before its move was even echoed: the restore goes after the move
// and wins; the echo of the move does not count as the user moving it.
TEST_F(PipeWireRouter, LeftOutWhileItsMoveIsInFlightItStillComesBack) {
  addStream(50).props["application.name"] = "voicecall";
  router.engage(graph, kTap, {});
  router.setApplications(graph, ApplicationFilter{{"voicecall"}, true});
  writer.apply(graph, router);
  EXPECT_EQ(entry(50, "target.object"), nullptr);
  EXPECT_TRUE(router.moves().empty());
  EXPECT_TRUE(router.restoring().empty());
}

TEST_F(PipeWireRouter, AStreamTheMirrorShowsElsewhereAtStopHoldsNoJournal) {
  addStream(50);
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  // Its entry went without an event reaching the router (a new session
  // manager's metadata, say): the restore gets no echo.
  graph.defaults->entries.clear();
  router.disengage(graph);
  EXPECT_TRUE(router.restoring().empty());
  EXPECT_TRUE(journals.back().empty());
}

TEST_F(PipeWireRouter, MovedAgainBeforeItsRestoreWasSeenAStreamKeepsItsOriginal) {
  addStream(50);
  setEntry(50, "target.object", "headphones");
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  router.disengage(graph);
  // Engaged again while the restore is still on its way: the mirror shows
  // our tap, the journal knows better.
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  ASSERT_EQ(router.moves().count(50), 1u);
  EXPECT_EQ(router.moves().at(50).original, (MetadataValue{"", "headphones"}));
  router.disengage(graph);
  writer.apply(graph, router);
  EXPECT_EQ(entry(50, "target.object")->value, "headphones");
}

TEST_F(PipeWireRouter, AValueNamingOneOfOurTapsIsNeverTakenForAnOriginal) {
  // A node of another run of ours, still in the graph.
  graph.nodes[90] =
      NodeRecord{90, 7090, {{"node.name", "thrummer.tap.2"}, {"thrummer.instance", "x"}}, true};
  const OriginalRow rows[] = {
      {"this tap's name", MetadataValue{"", kTap}},
      {"a dead run's suffixed tap", MetadataValue{"", "thrummer.tap.3"}},
      {"an earlier version's tap", MetadataValue{"", "thrummer_tap_12_ab_3_1"}},
      {"another run's tap by serial", MetadataValue{"Spa:Id", "7090"}},
  };
  std::uint32_t id = 50;
  for (const auto& row : rows) {
    addStream(id);
    setEntry(id, "target.object", row.original->value, row.original->type);
    ++id;
  }
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  for (std::uint32_t s = 50; s < id; ++s) {
    ASSERT_EQ(router.moves().count(s), 1u) << rows[s - 50].what;
    EXPECT_FALSE(router.moves().at(s).original) << rows[s - 50].what;
  }
  router.disengage(graph);
  writer.apply(graph, router);
  for (std::uint32_t s = 50; s < id; ++s)
    EXPECT_FALSE(entry(s, "target.object")) << rows[s - 50].what;
}

TEST_F(PipeWireRouter, RestoresEveryKindOfOriginalExactly) {
  const OriginalRow rows[] = {
      {"no key", std::nullopt},
      {"a name", MetadataValue{"", "headphones"}},
      {"a serial", MetadataValue{"", "1031"}},
      {"a typed id", MetadataValue{"Spa:Id", "31"}},
  };
  std::uint32_t id = 50;
  for (const auto& row : rows) {
    addStream(id);
    if (row.original) setEntry(id, "target.object", row.original->value, row.original->type);
    ++id;
  }
  const auto before = graph.defaults->entries;
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  for (std::uint32_t s = 50; s < id; ++s) EXPECT_EQ(entry(s, "target.object")->value, kTap);

  router.disengage(graph);
  writer.apply(graph, router);
  EXPECT_EQ(graph.defaults->entries, before);
  EXPECT_TRUE(router.moves().empty());
  EXPECT_TRUE(journals.back().empty());
}

TEST_F(PipeWireRouter, DeletingTheKeyRewritesTheStreamsTargetNodeUnchanged) {
  addStream(50);
  setEntry(50, "target.node", "31", "Spa:Id");
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  writer.all.clear();
  router.disengage(graph);
  ASSERT_EQ(writer.all.size(), 2u);
  EXPECT_EQ(writer.all[0].key, "target.object");
  EXPECT_FALSE(writer.all[0].value);
  EXPECT_EQ(writer.all[1].key, "target.node");
  EXPECT_EQ(writer.all[1].type, "Spa:Id");
  EXPECT_EQ(writer.all[1].value, "31");
}

TEST_F(PipeWireRouter, StreamsArrivingWhileEngagedAreMovedOnceTheirFactsAreIn) {
  router.engage(graph, kTap, {42});
  NodeRecord& late = addStream(60);
  late.infoKnown = false;
  router.nodeChanged(graph, late);
  EXPECT_TRUE(writer.pending.empty());  // its properties are not all in yet
  late.infoKnown = true;
  router.nodeChanged(graph, late);
  ASSERT_EQ(writer.pending.size(), 1u);
  EXPECT_EQ(writer.pending[0].subject, 60u);

  // A stream whose client is not known yet waits for the client.
  addStream(61, 77);
  router.nodeChanged(graph, graph.nodes[61]);
  EXPECT_EQ(writer.pending.size(), 1u);
  graph.clients[77] = ClientRecord{77, {{"application.process.id", "300"}}, true};
  router.clientChanged(graph, 77);
  EXPECT_EQ(writer.pending.size(), 2u);
}

TEST_F(PipeWireRouter, NothingMovesBeforeTheMetadataIsFullyRead) {
  addStream(50);
  graph.defaults->synced = false;
  router.engage(graph, kTap, {});
  EXPECT_TRUE(writer.pending.empty());
  graph.defaults->synced = true;
  router.reconsiderAll(graph);
  EXPECT_EQ(writer.pending.size(), 1u);
}

TEST_F(PipeWireRouter, AStreamTheUserMovesIsReleasedNotFought) {
  addStream(50);
  addStream(51);
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  // pavucontrol writes a serial of its own.
  setEntry(50, "target.object", "1031", "Spa:Id");
  router.metadataChanged(graph, 50, "target.object");
  EXPECT_EQ(router.moves().count(50), 0u);
  // Its title changes at the next track, the metadata is read afresh: still theirs.
  writer.all.clear();
  graph.nodes[50].props["media.name"] = "track 2";
  router.nodeChanged(graph, graph.nodes[50]);
  router.reconsiderAll(graph);
  EXPECT_TRUE(writer.all.empty());
  router.disengage(graph);
  for (const Write& w : writer.all) EXPECT_NE(w.subject, 50u);
  EXPECT_EQ(entry(50, "target.object")->value, "1031");
  // The next start takes it again, with the user's choice as its original.
  router.engage(graph, kTap, {});
  EXPECT_EQ(router.moves().count(50), 1u);
  EXPECT_EQ(router.moves().at(50).original->value, "1031");
}

// The same processing on a new tap (another output, or its nodes rebuilt):
// what the user took out stays out, the rest is taken, and only a fresh
// engagement takes it again. While disengaged a mixer's write changes nothing.
TEST_F(PipeWireRouter, AnEngagementThatKeepsTheReleasesLeavesTheUsersMovesAlone) {
  addStream(50);
  addStream(51);
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  setEntry(50, "target.object", "1031", "Spa:Id");
  router.metadataChanged(graph, 50, "target.object");
  router.disengage(graph);
  writer.apply(graph, router);
  journals.clear();
  writer.all.clear();

  router.engage(graph, "thrummer.tap.2", {}, {}, Router::Releases::keep);
  writer.apply(graph, router);
  EXPECT_EQ(router.moves().count(50), 0u);
  EXPECT_EQ(router.moves().count(51), 1u);
  for (const Write& w : writer.all) EXPECT_NE(w.subject, 50u);
  EXPECT_EQ(entry(50, "target.object")->value, "1031");
  // The journal, and so the guardian, never holds the user's stream.
  ASSERT_FALSE(journals.empty());
  for (const MoveEntry& held : journals.back()) EXPECT_NE(held.subject, 50u);
  router.disengage(graph);
  writer.apply(graph, router);
  EXPECT_EQ(entry(50, "target.object")->value, "1031");

  router.engage(graph, "thrummer.tap.3", {});
  EXPECT_EQ(router.moves().count(50), 1u);
  EXPECT_EQ(router.moves().at(50).original->value, "1031");
}

TEST_F(PipeWireRouter, AMixersMoveIntoTheTapBySerialKeepsOrTakesTheStream) {
  // Mixers list the tap; a Pulse-API move names it by its object.serial.
  graph.nodes[60] = NodeRecord{60, 7060, {{"node.name", kTap}, {"thrummer.instance", "me"}}, true};
  addStream(50);
  addStream(51);
  setEntry(51, "target.object", "headphones");
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  // A held stream moved onto the tap it is in stays held, with its original.
  setEntry(51, "target.object", "7060", "Spa:Id");
  router.metadataChanged(graph, 51, "target.object");
  ASSERT_EQ(router.moves().count(51), 1u);
  EXPECT_EQ(router.moves().at(51).original->value, "headphones");
  // One taken out to the speakers and moved back in is ours again, and goes
  // back to follow the default at stop: the user's last choice was the tap.
  setEntry(50, "target.object", "1031", "Spa:Id");
  router.metadataChanged(graph, 50, "target.object");
  ASSERT_EQ(router.moves().count(50), 0u);
  setEntry(50, "target.object", "7060", "Spa:Id");
  router.metadataChanged(graph, 50, "target.object");
  ASSERT_EQ(router.moves().count(50), 1u);
  EXPECT_FALSE(router.moves().at(50).original);
  writer.apply(graph, router);
  router.disengage(graph);
  writer.apply(graph, router);
  EXPECT_EQ(entry(50, "target.object"), nullptr);
  EXPECT_EQ(entry(51, "target.object")->value, "headphones");
}

TEST_F(PipeWireRouter, AChangeMadeBeforeOurWriteLandedDoesNotRelease) {
  addStream(50);
  router.engage(graph, kTap, {});
  // The server reports someone else's earlier write, then ours.
  setEntry(50, "target.object", "speakers");
  router.metadataChanged(graph, 50, "target.object");
  EXPECT_EQ(router.moves().count(50), 1u);
  writer.apply(graph, router);
  EXPECT_EQ(router.moves().count(50), 1u);
  // From now on a change is the user's.
  setEntry(50, "target.object", "speakers");
  router.metadataChanged(graph, 50, "target.object");
  EXPECT_EQ(router.moves().count(50), 0u);
}

TEST_F(PipeWireRouter, AStreamThatWentAwayIsForgottenAndAReusedIdIsNotTouched) {
  addStream(50);
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  graph.nodes.erase(50);
  graph.defaults->entries.clear();  // the server drops a removed node's entries
  router.nodeRemoved(50);
  EXPECT_TRUE(router.moves().empty());

  // The same id, another stream: restoreMove must not treat it as ours.
  NodeRecord reused = addStream(50);
  reused.serial = 9999;
  graph.nodes[50] = reused;
  setEntry(50, "target.object", kTap);
  writer.all.clear();
  EXPECT_FALSE(restoreMove(graph, MoveEntry{50, 1050, std::nullopt}, kTap, true, writer));
  EXPECT_TRUE(writer.all.empty());
}

TEST_F(PipeWireRouter, AStreamAlreadyRoutedToOurTapIsAdoptedAndFreedAtStop) {
  addStream(50);
  setEntry(50, "target.object", kTap);
  router.engage(graph, kTap, {});
  EXPECT_TRUE(writer.pending.empty());
  ASSERT_EQ(router.moves().count(50), 1u);
  router.disengage(graph);
  writer.apply(graph, router);
  EXPECT_FALSE(entry(50, "target.object"));
}

TEST_F(PipeWireRouter, ForgottenMovesAreNotRestored) {
  addStream(50);
  router.engage(graph, kTap, {});
  writer.apply(graph, router);
  router.forgetMoves();
  writer.all.clear();
  router.disengage(graph);
  EXPECT_TRUE(writer.all.empty());
  EXPECT_TRUE(journals.back().empty());
}

TEST_F(PipeWireRouter, AStaleRestoreOnlyTouchesStreamsStillRoutedToThatTap) {
  addStream(50);
  addStream(51);
  setEntry(50, "target.object", kTap);
  setEntry(51, "target.object", "headphones");  // moved by the user since
  writer.all.clear();
  EXPECT_TRUE(
      restoreMove(graph, MoveEntry{50, 1050, MetadataValue{"", "speakers"}}, kTap, true, writer));
  EXPECT_FALSE(restoreMove(graph, MoveEntry{51, 1051, std::nullopt}, kTap, true, writer));
  ASSERT_EQ(writer.all.size(), 1u);
  EXPECT_EQ(writer.all[0].value, "speakers");
}

}  // namespace
}  // namespace hal::pipewire
