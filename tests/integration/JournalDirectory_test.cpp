// SPDX-License-Identifier: GPL-3.0-or-later
// Whatever lies in the journal directory, the program starts promptly, moves
// no stream it should not, and leaves the thing as it found it — except an
// unfinished journal of a writer that has ended, which goes. Against the real
// program in a private session: one stream the user put on Headphones, one on
// the default Speakers.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "integration/support/Session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Written into the planted journals as the program's own tap, and compared as a prefix in
// inTheTap(), so a tap name with a number appended matches too.
constexpr const char* kTap = "thrummer.tap";

// A process id that no process has now: a child that has exited and been reaped.
pid_t deadProcessId() {
  const pid_t child = ::fork();
  // _exit() skips the exit handlers and the flushing of buffers copied from the parent, which
  // would otherwise run twice.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The id is free only because waitpid() has collected the child; an uncollected one would still
  // occupy it as a zombie.
  return child;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a planted entry is, to see that it was left exactly so.
struct Identity {
  bool exists = false;
  struct stat info {};
  std::string contents;  // regular files only
  bool operator==(const Identity& other) const {
    if (exists != other.exists) return false;
    // Two missing entries are equal, whatever their other fields hold.
    if (!exists) return true;
    // The inode exposes a file replaced by an identical copy, and the modification time one
    // rewritten with the same text. Access time is not compared, so the program may read the
    // entry.
    return info.st_ino == other.info.st_ino && info.st_mode == other.info.st_mode &&
           info.st_uid == other.info.st_uid && info.st_size == other.info.st_size &&
           info.st_mtim.tv_sec == other.info.st_mtim.tv_sec &&
           info.st_mtim.tv_nsec == other.info.st_mtim.tv_nsec && contents == other.contents;
  }
};

Identity identify(const std::string& path) {
  Identity identity;
  // lstat() describes a symbolic link itself, not the /dev/zero it points to.
  identity.exists = ::lstat(path.c_str(), &identity.info) == 0;
  // Opening a FIFO could block the test, hence regular files only. From 1 MiB upwards the contents
  // are not loaded either; the 64 MiB file is compared by its metadata alone.
  if (identity.exists && S_ISREG(identity.info.st_mode) && identity.info.st_size < (1 << 20))
    identity.contents = readAll(path);
  return identity;
}

void writeFile(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // caller truncates it or changes its owner.
  std::ofstream(path, std::ios::binary) << text;
}

std::string journalText(const std::string& tap, pid_t writer, std::uint32_t subject,
                        std::uint64_t serial, const nlohmann::json& original) {
  // The innermost braces build one object and the pair around it an array, so "moves" is a list
  // with a single entry.
  return nlohmann::json{
      {"version", 1},
      {"tap", tap},
      {"pid", writer},
      {"moves", {{{"subject", subject}, {"serial", serial}, {"original", original}}}}}
      .dump(2);
}

// One thing to plant. `plant` returns false if the entry could not be made, which ends the whole
// test, and `removed` selects whether the entry must be gone or unchanged afterwards.
struct Row {
  const char* what;
  std::string name;  // in the journal directory
  std::function<bool(const std::string& path)> plant;
  bool removed = false;  // the program is to remove it
};

// The two playing streams and the state they must return to. settle() has to succeed before the
// public fields mean anything; the other methods query the live session at each call.
class Streams {
 public:
  Streams() {
    const std::string tone = itest::writeTone(dir_.path(), 440, 0.1, 120);
    players_.push_back(itest::playTone(tone, "speakers_stream", "node.name=speakers_stream"));
    players_.push_back(itest::playTone(tone, "user_stream", "node.name=user_stream"));
  }
  const std::string& directory() const { return dir_.path(); }

  // Waits for both streams, applies the user's choice, then records the metadata as the reference
  // for every row. False means that a stream did not appear or did not reach its device in time.
  bool settle() {
    for (const char* name : {"speakers_stream", "user_stream"})
      if (!itest::waitFor([&] { return itest::nodeId("node.name", name).has_value(); }, 5s))
        return false;
    userStream = itest::nodeId("node.name", "user_stream").value();
    // The serial goes with the id into the planted journals, because an id can be reused by a
    // later object while a serial is not.
    userSerial = std::stoull(itest::nodeProperty(userStream, "object.serial").value_or("0"));
    // The user's own choice, as a mixer or the session manager's restore makes it.
    itest::setMetadata(userStream, "target.object", "headphones");
    if (!itest::waitFor([&] { return placedAsTheUserWants(); }, 8s)) return false;
    std::vector<std::string> previous;
    // The metadata counts as settled when two successive readings agree: readings A, B, B end the
    // wait at the third. If they never agree within the limit, the last reading is used.
    itest::waitFor(
        [&] {
          auto now = itest::defaultMetadata();
          const bool same = now == previous;
          previous = std::move(now);
          if (!same) std::this_thread::sleep_for(200ms);
          return same;
        },
        5s);
    metadataBefore = previous;
    return true;
  }

  // The whole list of peers is compared, so a stream with no link, or with a second peer besides
  // the right one, does not pass.
  bool placedAsTheUserWants() const {
    return itest::linkedNodeNames("speakers_stream") == std::vector<std::string>{"speakers"} &&
           itest::linkedNodeNames("user_stream") == std::vector<std::string>{"headphones"};
  }
  static bool inTheTap() {
    for (const char* name : {"speakers_stream", "user_stream"}) {
      const auto peers = itest::linkedNodeNames(name);
      // Exactly one peer is required, so a stream still linked to its old device as well is not
      // yet in the tap.
      if (peers.size() != 1 || peers[0].rfind(kTap, 0) != 0) return false;
    }
    return true;
  }
  // Text for failure messages: the current peers of both streams and the metadata lines.
  std::string placement() const {
    std::string text;
    for (const char* name : {"speakers_stream", "user_stream"}) {
      text += std::string("\n  ") + name + " ->";
      for (const auto& peer : itest::linkedNodeNames(name)) text += " " + peer;
    }
    for (const auto& line : itest::defaultMetadata()) text += "\n  " + line;
    return text;
  }

  std::uint32_t userStream = 0;
  std::uint64_t userSerial = 0;
  std::vector<std::string> metadataBefore;

 private:
  // Declared before the players and therefore destroyed after them, so the tone file's directory
  // outlives the processes playing it.
  itest::TempDir dir_;
  std::vector<itest::Child> players_;
};

// Our own journals (moves-<pid>_<hex>.json of a run) left in `directory`, other than `planted`.
std::vector<std::string> leftJournals(const std::string& directory, const std::string& planted) {
  std::vector<std::string> left;
  std::error_code error;
  // With the error code, a missing directory yields an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    // The planted entry is exempt because many rows require it to stay. Names with a leading dot
    // do not match the prefix and are not counted.
    if (name != planted && name.rfind("moves-", 0) == 0) left.push_back(name);
  }
  return left;
}

// Each row plants its entry, records it, starts the program, waits for both streams to reach the
// tap, ends it with SIGTERM, and then checks routing, metadata and the entry.
TEST(PipeWireJournalDirectory, NothingPlantedThereStallsTheStartOrMovesAStreamWrongly) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Streams streams;
  ASSERT_TRUE(streams.settle()) << "the streams never played where they should:"
                                << streams.placement();
  const std::string directory = itest::runtimeDirectory() + "/thrummer";
  std::filesystem::create_directories(directory);
  ::chmod(directory.c_str(), 0700);
  const pid_t dead = deadProcessId();
  // This test process serves as the live writer, as it runs for the whole test. The unfinished
  // journals differ in the pid within their names, and that decides whether they go or stay.
  const pid_t live = ::getpid();
  const std::uint32_t user = streams.userStream;
  const std::uint64_t serial = streams.userSerial;
  // Names a stream that really exists, with its true serial, so rows built on it cannot be ignored
  // just because the stream is missing.
  const std::string valid = journalText(kTap, dead, user, serial, nullptr);

  // Every entry bears a journal's name, so the name alone gives nothing away. Reading /dev/zero
  // never ends, and opening a FIFO for reading normally waits for a writer; either would stall a
  // careless start.
  const Row rows[] = {
      {"a link to /dev/zero", "moves-4_0000zero.json",
       [](const std::string& path) { return ::symlink("/dev/zero", path.c_str()) == 0; }},
      {"a FIFO", "moves-5_0000fifo.json",
       [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"a directory", "moves-6_00000dir.json",
       [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }},
      {"a socket", "moves-7_0000sock.json",
       [](const std::string& path) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
         // bind() creates the entry in the directory, and it stays there after the descriptor is
         // closed.
         const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
       }},
      {"another user's journal", "moves-8_000other.json",
       [&](const std::string& path) {
         // The content is valid, so the owner is what sets this file apart.
         writeFile(path, valid);
         return ::chown(path.c_str(), 65534, 65534) == 0;
       }},
      {"a huge file", "moves-9_0000huge.json",
       [](const std::string& path) {
         writeFile(path, "{\"version\":1,\"tap\":\"thrummer.tap\",\"moves\":[");
         // Extends the file to 67108864 bytes without writing them; the added part reads as zeros.
         return ::truncate(path.c_str(), off_t(64) << 20) == 0;
       }},
      {"malformed JSON", "moves-10_000bad.json",
       [&](const std::string& path) {
         writeFile(path, valid.substr(0, valid.size() / 2));
         return true;
       }},
      {"a foreign tap name", "moves-11_foreign.json",
       [&](const std::string& path) {
         writeFile(path, journalText("headphones", dead, user, serial, nullptr));
         return true;
       }},
      {"a mismatched serial", "moves-12_serial.json",
       [&](const std::string& path) {
         // The id belongs to the user's stream but the serial does not. Going by the id alone
         // would send that stream to the speakers, which the routing check would notice.
         writeFile(path, journalText(kTap, dead, user, serial + 1000,
                                     {{"type", ""}, {"value", "speakers"}}));
         return true;
       },
       // Ours, and nothing it holds is there any more: done with, as any
       // journal whose streams have all gone.
       true},
      {"the unfinished journal of a dead writer",
       "moves-" + std::to_string(dead) + "_0000dead.json.tmp",
       [&](const std::string& path) {
         writeFile(path, valid.substr(0, 40));
         return true;
       },
       true},
      {"the unfinished journal of a dead writer, as written today",
       ".moves-" + std::to_string(dead) + "_0000dead.json.Ab12Cd",
       [&](const std::string& path) {
         writeFile(path, valid.substr(0, 40));
         return true;
       },
       true},
      {"the unfinished journal of a live writer, as written today",
       ".moves-" + std::to_string(live) + "_0000live.json.Ab12Cd",
       [&](const std::string& path) {
         writeFile(path, valid.substr(0, 40));
         return true;
       }},
      {"the unfinished journal of a live writer",
       "moves-" + std::to_string(live) + "_0000live.json.tmp",
       [&](const std::string& path) {
         // This name does begin with "moves-", so leftJournals() skips it only because it is
         // passed as the planted one.
         writeFile(path, valid.substr(0, 40));
         return true;
       }},
  };

  const bool root = ::geteuid() == 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only this row is skipped without root; letting its chown() fail would end the test for all
    // later rows.
    if (!root && std::string(row.what) == "another user's journal") {
      std::printf("%-42s skipped: needs root to give a file away\n", row.what);
      continue;
    }
    // After a failed row, the user's choice again, so that each row stands alone.
    if (!streams.placedAsTheUserWants()) {
      itest::setMetadata(streams.userStream, "target.object", "headphones");
      itest::waitFor([&] { return streams.placedAsTheUserWants(); }, 5s);
    }
    const std::string path = directory + "/" + row.name;
    ASSERT_TRUE(row.plant(path)) << "could not plant " << path;
    // Taken after planting and before the launch, so any later difference arose during the run.
    const Identity before = identify(path);

    const std::string log = streams.directory() + "/thrummer.log";
    // Read before the process is created, so the measured time includes loading the program.
    const auto launched = Clock::now();
    itest::Child app({THRUMMER_PROGRAM, "--selftest"}, log);
    const bool started = itest::waitFor([] { return Streams::inTheTap(); }, 10s);
    const auto startTime =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - launched);
    // A failure here does not leave the loop body: the program must still be ended and the entry
    // removed for the next row.
    EXPECT_TRUE(started) << "the streams never reached the tap:" << streams.placement()
                         << "\nlog: " << itest::run("tail -n 20 " + log).output;
    // The goal is 2 s; the bound leaves room for a loaded two-core machine.
    EXPECT_LT(startTime, 5s);
    app.kill(SIGTERM);
    const bool quit = itest::waitFor([&] { return !app.running(); }, 5s);
    EXPECT_TRUE(quit) << "SIGTERM did not end it";
    // A program that ignores SIGTERM is killed and collected, or it would still be running during
    // the next row.
    if (!quit) {
      app.kill(SIGKILL);
      app.wait();
    }
    const bool restored = itest::waitFor(
        [&] {
          // Placement, metadata and the absence of other journals must all hold in the same poll.
          return streams.placedAsTheUserWants() &&
                 itest::defaultMetadata() == streams.metadataBefore &&
                 leftJournals(directory, row.name).empty();
        },
        6s);
    EXPECT_TRUE(restored) << "not as before the start:" << streams.placement()
                          << "\nleft:" << testing::PrintToString(leftJournals(directory, row.name))
                          << "\nlog: " << itest::run("tail -n 20 " + log).output;
    // Read after the wait for the routing, so a removal that happens during that time still
    // counts.
    const Identity after = identify(path);
    if (row.removed)
      EXPECT_FALSE(after.exists) << path << " is still there";
    else
      EXPECT_TRUE(after == before) << path << " was changed";
    const std::string said = itest::run("grep -c 'routing journal' " + log).output;
    std::printf("%-42s started in %5lld ms, %s, %s, %s log lines about it\n", row.what,
                static_cast<long long>(startTime.count()),
                restored ? "routing exact" : "ROUTING WRONG",
                row.removed ? (after.exists ? "NOT REMOVED" : "removed")
                            : (after == before ? "left as it was" : "CHANGED"),
                said.empty() ? "0" : said.substr(0, said.find('\n')).c_str());
    // Deletes any kind of entry, and a link without touching its target. If it stayed, the next
    // row would count it as a journal left behind.
    std::filesystem::remove_all(path);
  }
}

}  // namespace
