// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hal/pipewire/MoveJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace hal::pipewire {

namespace {

constexpr int kFormatVersion = 1;
constexpr const char* kPrefix = "moves-";
constexpr const char* kSuffix = ".json";

bool makeDirectories(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    partial += '/';
  }
  return true;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += std::size_t(n);
  }
  return true;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string serializeJournal(const JournalContents& contents) {
  nlohmann::json moves = nlohmann::json::array();
  for (const MoveEntry& entry : contents.moves) {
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

std::optional<JournalContents> parseJournal(const std::string& text) {
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  try {
    if (document.at("version").get<int>() != kFormatVersion) return std::nullopt;
    JournalContents contents;
    contents.tapName = document.at("tap").get<std::string>();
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
  auto fail = [this](const std::string& what) {
    error_ = what + ": " + std::strerror(errno);
    return false;
  };
  if (path_.empty()) {
    error_ = "no runtime directory (XDG_RUNTIME_DIR is not set)";
    return false;
  }
  if (!makeDirectories(directory_)) return fail("cannot create " + directory_);
  JournalContents contents{tapName, std::int64_t(::getpid()), moves};
  const std::string temporary = path_ + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write " + temporary);
  bool ok = writeAll(fd, serializeJournal(contents)) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return fail("cannot write " + path_);
  }
  // The rename itself is durable only once the directory is.
  int dir = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  error_.clear();
  return true;
}

void MoveJournal::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::vector<MoveJournal::Found> MoveJournal::others() const {
  std::vector<Found> found;
  if (directory_.empty()) return found;
  DIR* dir = ::opendir(directory_.c_str());
  if (dir == nullptr) return found;
  while (dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name.rfind(kPrefix, 0) != 0 || !endsWith(name, kSuffix)) continue;
    std::string path = directory_ + "/" + name;
    if (path == path_ || endsWith(name, ".tmp")) continue;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (auto contents = parseJournal(text.str())) {
      found.push_back(Found{path, std::move(*contents)});
    } else {
      // Unreadable: set it aside rather than lose what it may hold.
      std::rename(path.c_str(), (path + ".unreadable").c_str());
    }
  }
  ::closedir(dir);
  return found;
}

bool writerAlive(const JournalContents& journal) {
  if (journal.processId <= 0) return false;
  if (journal.processId == ::getpid()) return true;
  return ::kill(pid_t(journal.processId), 0) == 0 || errno == EPERM;
}

bool journalUndone(const GraphModel& graph, const JournalContents& journal) {
  for (const MoveEntry& entry : journal.moves) {
    const NodeRecord* node = graph.node(entry.subject);
    if (node == nullptr || node->serial != entry.serial || !graph.defaults) continue;
    const MetadataValue* current = graph.defaults->value(entry.subject, kTargetObjectKey);
    if (current != nullptr && current->value == journal.tapName) return false;
  }
  return true;
}

int restoreStaleJournal(const GraphModel& graph, const JournalContents& journal,
                        MetadataWriter& writer) {
  int restored = 0;
  for (const MoveEntry& entry : journal.moves)
    if (restoreMove(graph, entry, journal.tapName, true, writer)) ++restored;
  return restored;
}

}  // namespace hal::pipewire
