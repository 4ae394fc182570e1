// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hal/pipewire/MoveJournal.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/defaults/AtomicFile.h"
#include "platform/hal/pipewire/GraphRules.h"

namespace hal::pipewire {

namespace {

// Turns the list of moved streams into a JSON file and back, and finds the files other runs left
// behind. write() checks the directory and the size before replacing this instance's file; scan()
// goes through the directory, clears dead writers' temporaries and passes each journal through
// readJournalFile(), which checks the file, the format and the tap name in turn. The functions at
// the end compare a journal with the graph mirror: writerAlive() tells whether its process still
// runs, restoreStaleJournal() puts streams back and movesStillOnTap() counts those still to go.
constexpr int kFormatVersion = 1;
constexpr const char* kPrefix = "moves-";
constexpr const char* kSuffix = ".json";

// What an interrupted write leaves: today's temporary ".moves-<token>.json."
// and six random characters, an earlier version's "moves-<token>.json.tmp".
constexpr const char* kTemporarySuffix = ".json.tmp";
constexpr std::size_t kRandomLength = 6;

// The instance token in the name of an unfinished journal, or empty when the
// name is no such thing.
std::string temporaryToken(const std::string& name) {
  // The size test comes first and is strict, so the token is never empty and the subtractions
  // cannot wrap. ".moves-12_ab.json.x1y2z3" has 24 characters; less 1, 6, 6 and 6 that leaves 5,
  // the "12_ab" starting at index 7.
  const std::string prefix = kPrefix;
  const std::string json = ".json.";
  if (name.rfind("." + prefix, 0) == 0 &&
      name.size() > 1 + prefix.size() + json.size() + kRandomLength &&
      name.compare(name.size() - kRandomLength - json.size(), json.size(), json) == 0)
    return name.substr(1 + prefix.size(),
                       name.size() - 1 - prefix.size() - json.size() - kRandomLength);
  const std::string old = kTemporarySuffix;
  if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() + old.size() &&
      name.compare(name.size() - old.size(), old.size(), old) == 0)
    return name.substr(prefix.size(), name.size() - prefix.size() - old.size());
  return {};
}

// The writer's process id from an instance token "<pid>_<random>"; 0 when the
// name holds none.
std::int64_t writerOfToken(const std::string& token) {
  std::int64_t pid = 0;
  std::size_t digits = 0;
  for (char c : token) {
    if (c < '0' || c > '9') break;
    // Ten digits or more are refused: the largest value let through, 999999999, still fits pid_t
    // when processAlive() casts it.
    if (++digits > 9) return 0;
    pid = pid * 10 + (c - '0');
  }
  // `digits` is now the index of the first character that is no digit. "123_ab" gives 123; "123",
  // "_ab" and "123x_ab" give 0.
  return digits > 0 && digits < token.size() && token[digits] == '_' ? pid : 0;
}

bool processAlive(std::int64_t pid) {
  // To kill(), zero and negative ids mean process groups, so they must not reach the call below.
  if (pid <= 0) return false;
  if (pid == ::getpid()) return true;
  // Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but is
  // not ours to signal.
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Why the journal directory is not one to use, or empty when it is: a
// directory (not a link to one) of this user.
std::string directoryProblem(const std::string& directory) {
  struct stat info {};
  // lstat, since stat would follow a link and report the directory behind it.
  if (::lstat(directory.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "it is " + defaults::fileKind(info.st_mode);
  if (info.st_uid != ::geteuid())
    return "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  return {};
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string serializeJournal(const JournalContents& contents) {
  nlohmann::json moves = nlohmann::json::array();
  for (const MoveEntry& entry : contents.moves) {
    // "original" is written for each move, as null when the entry holds none, because
    // parseJournal() refuses a move without the key.
    nlohmann::json move = {{"subject", entry.subject}, {"serial", entry.serial}};
    if (entry.original)
      move["original"] = {{"type", entry.original->type}, {"value", entry.original->value}};
    else
      move["original"] = nullptr;
    moves.push_back(std::move(move));
  }
  nlohmann::json document = {{"version", kFormatVersion},
                             {"tap", contents.tapName},
                             {"pid", contents.processId},
                             {"moves", std::move(moves)}};
  return document.dump(2) + "\n";
}

std::optional<JournalContents> readJournalFile(const std::string& path, std::string& problem) {
  std::string text;
  struct stat identity {};
  if (defaults::readRegularFile(path, kMaxJournalBytes, text, problem, identity, ::geteuid()) !=
      defaults::ReadResult::ok) {
    if (problem.empty()) problem = "it is gone";
    return std::nullopt;
  }
  auto contents = parseJournal(text);
  if (!contents) {
    problem = "not a routing journal";
    return std::nullopt;
  }
  // movesStillOnTap() picks out streams by this name, so a journal naming some other node would
  // claim streams that were never moved by us.
  if (!isOurTapName(contents->tapName)) {
    problem = "it names a tap that is not ours";
    return std::nullopt;
  }
  return contents;
}

std::optional<JournalContents> parseJournal(const std::string& text) {
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  // at() and get() throw on a missing key or a wrong type. One bad move thus rejects the whole
  // journal, and a caller never gets a partial list.
  try {
    if (document.at("version").get<int>() != kFormatVersion) return std::nullopt;
    JournalContents contents;
    contents.tapName = document.at("tap").get<std::string>();
    // A journal without a "pid" gets 0, which processAlive() takes for an ended process.
    contents.processId = document.value("pid", std::int64_t(0));
    for (const auto& move : document.at("moves")) {
      MoveEntry entry;
      entry.subject = move.at("subject").get<std::uint32_t>();
      entry.serial = move.at("serial").get<std::uint64_t>();
      const auto& original = move.at("original");
      if (!original.is_null())
        entry.original = MetadataValue{original.at("type").get<std::string>(),
                                       original.at("value").get<std::string>()};
      contents.moves.push_back(std::move(entry));
    }
    if (contents.tapName.empty()) return std::nullopt;
    return contents;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

MoveJournal::MoveJournal(std::string directory, std::string instanceToken)
    : directory_(std::move(directory)) {
  if (!directory_.empty()) path_ = directory_ + "/" + kPrefix + instanceToken + kSuffix;
}

bool MoveJournal::write(const std::string& tapName, const std::vector<MoveEntry>& moves) {
  // Takes its reason from errno, so the failed step must have left its code there.
  auto fail = [this](const std::string& what) {
    error_ = what + ": " + std::strerror(errno);
    return false;
  };
  if (path_.empty()) {
    error_ = "no runtime directory (XDG_RUNTIME_DIR is not set)";
    return false;
  }
  if (auto failure = defaults::createDirectories(directory_)) {
    errno = failure->errorNumber;
    return fail("cannot create " + directory_);
  }
  // Checked at each write, as the path may since have become a link or another user's directory.
  if (const std::string problem = directoryProblem(directory_); !problem.empty()) {
    error_ = "cannot use " + directory_ + ": " + problem;
    return false;
  }
  JournalContents contents{tapName, std::int64_t(::getpid()), moves};
  const std::string text = serializeJournal(contents);
  // The same limit as in readJournalFile(): a larger file could be written but not read back at
  // the next start.
  if (text.size() > kMaxJournalBytes) {
    error_ = "the journal of " + std::to_string(moves.size()) + " streams would exceed " +
             std::to_string(kMaxJournalBytes / 1024) + " KiB";
    return false;
  }
  // The same replace as every file of ours: a fresh temporary beside it,
  // fsync, rename, then the directory's fsync.
  if (auto failure = defaults::writeFileAtomically(path_, text, 0600)) {
    error_ = "cannot write " + path_ + ": " + failure->reason();
    return false;
  }
  error_.clear();
  return true;
}

void MoveJournal::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

void MoveJournal::note(Scan& scan, const std::string& path, const std::string& what) {
  std::string line = path + ": " + what;
  // The whole line is the key, so a path is reported again when the reason changes.
  if (noted_.insert(line).second) scan.notes.push_back(std::move(line));
}

MoveJournal::Scan MoveJournal::scan() {
  Scan result;
  if (directory_.empty()) return result;
  struct stat info {};
  if (::lstat(directory_.c_str(), &info) != 0) return result;  // none yet: nothing to find
  if (const std::string problem = directoryProblem(directory_); !problem.empty()) {
    note(result, directory_, "left alone: " + problem);
    return result;
  }
  DIR* dir = ::opendir(directory_.c_str());
  if (dir == nullptr) return result;
  while (dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    const std::string path = directory_ + "/" + name;
    // Our own journal is passed over; the comparison holds because path_ was joined from the same
    // directory string.
    if (path == path_) continue;
    if (const std::string token = temporaryToken(name); !token.empty()) {
      const std::int64_t writer = writerOfToken(token);
      if (writer <= 0 || processAlive(writer)) continue;  // being written, or not a name of ours
      struct stat file {};
      if (::lstat(path.c_str(), &file) != 0) continue;
      if (!S_ISREG(file.st_mode) || file.st_uid != ::geteuid()) {
        note(result, path,
             "left alone: " + std::string(S_ISREG(file.st_mode) ? "it belongs to another user"
                                          : S_ISLNK(file.st_mode)
                                              ? "it is a symbolic link"
                                              : "it is " + defaults::fileKind(file.st_mode)));
        continue;
      }
      // Noted only if the unlink worked; otherwise the next scan tries again.
      if (::unlink(path.c_str()) == 0)
        note(result, path, "removed: the unfinished journal of a run that ended");
      continue;
    }
    // Other names are skipped without a note, "." and ".." among them.
    if (name.rfind(kPrefix, 0) != 0 || !endsWith(name, kSuffix)) continue;
    std::string problem;
    // Journals of running instances are returned as well; writerAlive() tells them apart.
    if (auto contents = readJournalFile(path, problem))
      result.journals.push_back(Found{path, std::move(*contents)});
    else
      note(result, path, "left alone: " + problem);
  }
  ::closedir(dir);
  return result;
}

bool writerAlive(const JournalContents& journal) {
  return processAlive(journal.processId);
}

std::size_t movesStillOnTap(const GraphModel& graph, const JournalContents& journal) {
  std::size_t count = 0;
  for (const MoveEntry& entry : journal.moves) {
    const NodeRecord* node = graph.node(entry.subject);
    // Ids are reused, serials tell the streams apart: an entry for id 57 with serial 900 does not
    // match a node 57 with serial 1200. Without the defaults metadata no entry counts, so a zero
    // means something only once that has arrived.
    if (node == nullptr || node->serial != entry.serial || !graph.defaults) continue;
    const MetadataValue* current = graph.defaults->value(entry.subject, kTargetObjectKey);
    // A stream that has since been given another target is no longer on the tap and does not
    // count.
    if (current != nullptr && current->value == journal.tapName) ++count;
  }
  return count;
}

bool journalUndone(const GraphModel& graph, const JournalContents& journal) {
  return movesStillOnTap(graph, journal) == 0;
}

int restoreStaleJournal(const GraphModel& graph, const JournalContents& journal,
                        MetadataWriter& writer) {
  int restored = 0;
  // Counts what restoreMove() reports as restored. The graph is only read here, so whether the
  // streams are back shows in movesStillOnTap() once the mirror has caught up.
  for (const MoveEntry& entry : journal.moves)
    if (restoreMove(graph, entry, journal.tapName, true, writer)) ++restored;
  return restored;
}

}  // namespace hal::pipewire
