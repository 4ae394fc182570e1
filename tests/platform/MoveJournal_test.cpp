// SPDX-License-Identifier: GPL-3.0-or-later
// The on-disk move journal: exact round trips, atomic replacement, other
// instances' files and unreadable ones. Real files in a temporary directory.

#include "platform/hal/pipewire/MoveJournal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDirectory.h"

namespace hal::pipewire {
namespace {

class PipeWireMoveJournal : public ::testing::Test {
 protected:
  testsupport::TempDirectory root;
  // Initialized from `root`, so it has to stay declared after it. Two levels are missing at first,
  // which makes the first write create parents as well.
  std::string directory = (root / "nested/thrummer").string();  // made on first write
};

TEST_F(PipeWireMoveJournal, RoundTripsEveryKindOfOriginal) {
  // The originals cover no entry at all, an untyped name, a typed id, and characters JSON must
  // escape. An absent original and one with an empty type are different things and must stay so,
  // since one means deleting the key and the other writing it back.
  JournalContents contents{
      "thrummer_tap_9",
      1234,
      {MoveEntry{50, 1050, std::nullopt}, MoveEntry{51, 1051, MetadataValue{"", "headphones"}},
       MoveEntry{52, 1052, MetadataValue{"Spa:Id", "31"}},
       MoveEntry{53, 1053, MetadataValue{"", "with \"quotes\" and \\"}}}};
  EXPECT_EQ(parseJournal(serializeJournal(contents)), contents);
}

TEST_F(PipeWireMoveJournal, RejectsWhatIsNotAJournal) {
  EXPECT_FALSE(parseJournal(""));
  EXPECT_FALSE(parseJournal("{"));
  // From here on the text is well-formed JSON, so parsing alone does not make it a journal: one
  // has another version, one an empty tap name, one a subject that is text.
  EXPECT_FALSE(parseJournal(R"({"version":2,"tap":"t","moves":[]})"));
  EXPECT_FALSE(parseJournal(R"({"version":1,"tap":"","moves":[]})"));
  EXPECT_FALSE(parseJournal(R"({"version":1,"tap":"t","moves":[{"subject":"x"}]})"));
}

TEST_F(PipeWireMoveJournal, WritesAtomicallyAndKeepsAnEmptyJournalUntilRemoved) {
  MoveJournal journal(directory, "1_a");
  ASSERT_TRUE(journal.write("tap", {MoveEntry{50, 1050, std::nullopt}}));
  ASSERT_TRUE(std::filesystem::exists(journal.path()));
  // Nothing left beside it: the temporary it was written through is gone.
  for (const auto& item : std::filesystem::directory_iterator(directory))
    EXPECT_EQ(item.path().string(), journal.path());
  std::ifstream in(journal.path());
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = parseJournal(text);
  ASSERT_TRUE(parsed);
  // The caller passes no process id; the journal records that of the process writing it.
  EXPECT_EQ(parsed->processId, ::getpid());
  EXPECT_EQ(parsed->moves.size(), 1u);

  // Empty, it still says a run is under way; only remove() ends it.
  ASSERT_TRUE(journal.write("tap", {}));
  EXPECT_TRUE(std::filesystem::exists(journal.path()));
  journal.remove();
  EXPECT_FALSE(std::filesystem::exists(journal.path()));
}

TEST_F(PipeWireMoveJournal, AJournalThatCannotBeWrittenSaysWhy) {
  // A file where the directory should be.
  std::filesystem::create_directories(std::filesystem::path(directory).parent_path());
  // The unnamed stream closes at the end of the statement, leaving a regular file at the
  // directory's path.
  std::ofstream(directory) << "in the way";
  MoveJournal journal(directory, "1_a");
  EXPECT_FALSE(journal.write("tap", {}));
  // The message has to name the path, so that whoever reads it knows what is in the way.
  EXPECT_NE(journal.error().find(directory), std::string::npos) << journal.error();

  // An empty directory name must give a reported failure, too.
  MoveJournal nowhere("", "1_a");
  EXPECT_FALSE(nowhere.write("tap", {}));
  EXPECT_FALSE(nowhere.error().empty());
}

TEST_F(PipeWireMoveJournal, FindsOtherInstancesJournalsAndLeavesEverythingElseAsItIs) {
  MoveJournal mine(directory, "1_a");
  MoveJournal other(directory, "2_b");
  ASSERT_TRUE(mine.write("thrummer.tap", {MoveEntry{50, 1050, std::nullopt}}));
  ASSERT_TRUE(other.write("thrummer.tap.2", {MoveEntry{60, 1060, std::nullopt}}));
  std::ofstream(directory + "/moves-3_c.json") << "not json";
  // A valid journal, but for a tap name that is not one of ours; it must not be offered for
  // undoing.
  MoveJournal foreign(directory, "4_d");
  ASSERT_TRUE(foreign.write("headphones", {MoveEntry{70, 1070, std::nullopt}}));

  auto scan = mine.scan();
  // Of the four files only `other` is returned: the scanning instance leaves out its own, and the
  // unreadable and foreign ones become the two notes checked below.
  ASSERT_EQ(scan.journals.size(), 1u);
  EXPECT_EQ(scan.journals[0].path, other.path());
  EXPECT_EQ(scan.journals[0].contents.tapName, "thrummer.tap.2");
  ASSERT_EQ(scan.notes.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(directory + "/moves-3_c.json"));
  EXPECT_TRUE(std::filesystem::exists(foreign.path()));
  // Said once, not at every look.
  EXPECT_TRUE(mine.scan().notes.empty());
}

TEST_F(PipeWireMoveJournal, TheLargestJournalWrittenIsReadBackAndALargerOneIsNotWritten) {
  MoveJournal writer(directory, "2_b");
  // Moves whose originals are as long as any target the server holds in
  // practice, with characters that JSON escapes.
  const std::string longTarget = std::string(200, '\x01') + std::string(200, '"');
  std::vector<MoveEntry> moves;
  // Writes the journal with one more move each time until it is refused. Subjects count down from
  // the largest 32-bit number, which keeps them distinct and ten digits long; the serial is the
  // largest 64-bit one, with twenty digits.
  while (writer.write("thrummer.tap", moves))
    moves.push_back(MoveEntry{std::uint32_t(0xFFFFFFFF - moves.size()), 0xFFFFFFFFFFFFFFFF,
                              MetadataValue{"Spa:String:JSON", longTarget}});
  // Any failed write would end the loop; this makes sure it was the size limit.
  EXPECT_NE(writer.error().find("KiB"), std::string::npos) << writer.error();
  // The last move added is the one that did not fit.
  moves.pop_back();
  ASSERT_TRUE(writer.write("thrummer.tap", moves));
  // One move adds under two thousand bytes, so the last accepted journal must lie close to the
  // limit.
  EXPECT_GT(std::filesystem::file_size(writer.path()), kMaxJournalBytes * 9 / 10);

  // A second instance does the reading, since a scan does not return the instance's own journal.
  MoveJournal reader(directory, "1_a");
  auto scan = reader.scan();
  ASSERT_EQ(scan.journals.size(), 1u) << (scan.notes.empty() ? "" : scan.notes[0]);
  EXPECT_EQ(scan.journals[0].contents.moves, moves);
}

TEST_F(PipeWireMoveJournal, AJournalIsUndoneOnceNoStreamOfItTargetsItsTapAnyMore) {
  GraphModel graph;
  graph.defaults = MetadataRecord{};
  graph.nodes[50] = NodeRecord{50, 1050, {}, true};
  graph.nodes[51] = NodeRecord{51, 9999, {}, true};  // the id reused by another stream
  graph.defaults->entries[{50, "target.object"}] = MetadataValue{"", "thrummer.tap"};
  graph.defaults->entries[{51, "target.object"}] = MetadataValue{"", "thrummer.tap"};
  // Only the first move matches a stream by both id and serial: 51 now has serial 9999 instead of
  // 1051, and 52 is not in the graph.
  const JournalContents journal{
      "thrummer.tap",
      1,
      {MoveEntry{50, 1050, std::nullopt}, MoveEntry{51, 1051, std::nullopt},
       MoveEntry{52, 1052, std::nullopt}}};
  EXPECT_FALSE(journalUndone(graph, journal));
  graph.defaults->entries.erase({50, "target.object"});
  // Stream 51 still targets the tap, but as a different stream it does not keep this journal open.
  EXPECT_TRUE(journalUndone(graph, journal));
}

}  // namespace
}  // namespace hal::pipewire
