// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/defaults/JsonSettingsStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/defaults/AtomicFile.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "thrummer/BuildConfig.h"

namespace defaults {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;  // keeps the user's key order

namespace {

logging::Logger& settingsLog() {
  static logging::Logger logger(thrummer::build::kAppId, "settings");
  return logger;
}

std::optional<Value> toValue(const Json& json) {
  if (json.is_boolean()) return Value{json.get<bool>()};
  if (json.is_number()) return Value{json.get<double>()};
  if (json.is_string()) return Value{json.get<std::string>()};
  if (json.is_array()) {
    Array array;
    array.reserve(json.size());
    for (const auto& element : json) {
      auto value = toValue(element);
      if (!value) return std::nullopt;
      array.push_back(std::move(*value));
    }
    return Value{std::move(array)};
  }
  if (json.is_object()) {
    Object object;
    object.reserve(json.size());
    for (const auto& [key, element] : json.items()) {
      auto value = toValue(element);
      if (!value) return std::nullopt;
      object.push_back(Member{key, std::move(*value)});
    }
    return Value{std::move(object)};
  }
  return std::nullopt;  // null, binary: no Value kind
}

Json toJson(const Value& value) {
  if (const auto* number = std::get_if<double>(&value.data))
    return std::isfinite(*number) ? Json(*number) : Json();
  if (const auto* flag = std::get_if<bool>(&value.data)) return Json(*flag);
  if (const auto* text = std::get_if<std::string>(&value.data)) return Json(*text);
  if (const auto* object = std::get_if<Object>(&value.data)) {
    Json json = Json::object();
    for (const auto& member : *object) json[member.key] = toJson(member.value);
    return json;
  }
  Json array = Json::array();
  for (const auto& element : std::get<Array>(value.data)) array.push_back(toJson(element));
  return array;
}

// A settings document is a few hundred bytes, and at most a few hundred
// kilobytes with every list the model holds at its cap; anything near this
// size was not written by this application.
constexpr std::size_t kMaxFileBytes = JsonSettingsStore::kMaxFileBytes;
// The document nests two levels (the object, the band array); the limit only
// keeps a hostile file from exhausting the stack of anything that walks it.
constexpr int kMaxDepth = 64;
// As the kernel allows for one path.
constexpr int kMaxLinkHops = 40;

std::string errorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Where the settings really are. A symbolic link is followed to its final
// target, so a linked dotfile stays linked. A dangling link is written through
// (its target is created, as any editor saving through the link would) when
// the target's directory exists; otherwise the store refuses the path rather
// than create directories wherever the link points or replace the link.
struct Location {
  fs::path path;
  std::string refusal;  // set: neither read nor write this session
};

Location locate(const fs::path& file) {
  fs::path current = file;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      if (hop > 0 && errno == ENOENT) {
        struct stat directory {};
        if (::stat(current.parent_path().c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode))
          return {file, "it is a symbolic link to " + current.string() +
                            ", whose directory does not exist"};
      }
      return {current, {}};
    }
    std::error_code error;
    const fs::path target = fs::read_symlink(current, error);
    if (error) return {file, "cannot read the symbolic link: " + error.message()};
    current = (target.is_absolute() ? target : current.parent_path() / target).lexically_normal();
  }
  return {file, errorText(ELOOP)};
}

// Reads the settings document: a regular file of at most kMaxFileBytes (see
// readRegularFile for what is refused unread). A regular file that cannot be
// read or is too large is `failed`; `identity` then names the file to set aside.
ReadResult readSettingsFile(const fs::path& path, std::string& contents, std::string& problem,
                            struct stat& identity) {
  return readRegularFile(path, kMaxFileBytes, contents, problem, identity);
}

// A syntax check before the document is built: the parse stops at the first
// level deeper than kMaxDepth, so no deeply nested value ever exists in memory
// (copying or printing one would recurse as deep as it nests).
class DocumentCheck final : public nlohmann::json_sax<Json> {
 public:
  std::string problem;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    problem = error.what();
    return false;
  }

 private:
  bool enter() {
    if (++depth_ <= kMaxDepth) return true;
    problem = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

std::string utcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Renames `path`, the regular file described by `identity`, to
// <path>.corrupt-<stamp>, adding -1, -2, … when that name is taken; never
// replaces an existing file, and moves nothing when the path now names
// another file.
std::optional<fs::path> setAside(const fs::path& path, const struct stat& identity, int& error) {
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != identity.st_dev ||
      now.st_ino != identity.st_ino) {
    error = ESTALE;
    return std::nullopt;
  }
  const std::string base = path.string() + ".corrupt-" + utcStamp();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string candidate = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    int result = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
      // The file system cannot refuse to replace; check first instead.
      struct stat info {};
      if (::lstat(candidate.c_str(), &info) == 0) {
        errno = EEXIST;
      } else {
        result = ::rename(path.c_str(), candidate.c_str());
      }
    }
    if (result == 0) return fs::path(candidate);
    if (errno != EEXIST) {
      error = errno;
      return std::nullopt;
    }
  }
  error = EEXIST;
  return std::nullopt;
}

}  // namespace

struct JsonSettingsStore::Shared {
  fs::path named;  // as given, before links were followed
  fs::path path;
  Json document = Json::object();
  std::optional<fs::path> setAsidePath;
  bool dirty = false;
  bool flushPosted = false;
  bool writable = true;
  bool failureLogged = false;

  bool flush() {
    if (!dirty) return true;
    if (!writable) return false;
    // Pretty-printed for the human who opens it, unless that would not load
    // again; compact is about a third of the size with long lists.
    std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (text.size() > kMaxFileBytes)
      text = document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    if (text.size() > kMaxFileBytes) {
      if (!failureLogged)
        settingsLog().error(
            "Did not save settings to %{public}s: they would take %zu KiB, more than the %zu KiB "
            "a settings file may have; the file keeps its previous contents",
            path.c_str(), text.size() / 1024, kMaxFileBytes / 1024);
      failureLogged = true;
      return false;
    }
    if (auto error = writeFileAtomically(path, text, 0600)) {
      if (!failureLogged)
        settingsLog().error("Could not save settings to %{public}s: %{public}s", path.c_str(),
                            error->reason().c_str());
      failureLogged = true;
      return false;
    }
    dirty = false;
    failureLogged = false;
    return true;
  }

  void open() {
    std::string contents;
    std::string problem;
    struct stat identity {};
    switch (readSettingsFile(path, contents, problem, identity)) {
      case ReadResult::missing:
        return;
      case ReadResult::refused:
        refuse(problem);
        return;
      case ReadResult::failed:
        unreadable(problem, identity);
        return;
      case ReadResult::ok:
        break;
    }
    DocumentCheck check;
    if (!Json::sax_parse(contents, &check)) {
      unreadable(check.problem, identity);
      return;
    }
    try {
      Json parsed = Json::parse(contents);
      if (!parsed.is_object()) {
        unreadable("the top level is not a JSON object", identity);
        return;
      }
      document = std::move(parsed);
    } catch (const Json::exception& e) {
      unreadable(e.what(), identity);
    }
  }

  // Something that is not ours to move or replace: a device node, a FIFO, a
  // directory, a link that leads nowhere usable. It stays as it is and the
  // store runs in memory.
  void refuse(const std::string& reason) {
    writable = false;
    const std::string shown =
        named == path ? path.string() : named.string() + " (a link to " + path.string() + ")";
    settingsLog().error(
        "Settings file %{public}s is not a file that can be used (%{public}s); left it untouched "
        "and started with defaults; settings will not be saved this session",
        shown.c_str(), reason.c_str());
  }

  void unreadable(const std::string& reason, const struct stat& identity) {
    int error = 0;
    setAsidePath = setAside(path, identity, error);
    if (setAsidePath) {
      settingsLog().warning(
          "Settings file %{public}s is unreadable (%{public}s); kept it as %{public}s and started "
          "with defaults",
          path.c_str(), reason.c_str(), setAsidePath->c_str());
    } else {
      writable = false;
      settingsLog().error(
          "Settings file %{public}s is unreadable (%{public}s) and could not be set aside "
          "(%{public}s); "
          "settings will not be saved this session",
          path.c_str(), reason.c_str(), errorText(error).c_str());
    }
  }

  const Json* find(const std::string& key) const {
    const auto found = document.find(key);
    return found == document.end() ? nullptr : &*found;
  }
};

fs::path JsonSettingsStore::standardPath() {
  return configHome() / "thrummer" / "settings.json";
}

JsonSettingsStore::JsonSettingsStore(dispatch::MainQueue& mainQueue, fs::path file,
                                     std::chrono::milliseconds flushDelay)
    : mainQueue_(mainQueue), flushDelay_(flushDelay), shared_(std::make_shared<Shared>()) {
  Location location = locate(file);
  shared_->named = file;
  shared_->path = std::move(location.path);
  if (!location.refusal.empty()) {
    shared_->refuse(location.refusal);
    return;
  }
  removeStaleTemporaries(shared_->path);
  shared_->open();
}

JsonSettingsStore::~JsonSettingsStore() {
  shared_->flush();
}

std::optional<Value> JsonSettingsStore::objectForKey(const std::string& key) const {
  const Json* json = shared_->find(key);
  return json ? toValue(*json) : std::nullopt;
}

void JsonSettingsStore::setBool(bool value, const std::string& key) {
  shared_->document[key] = value;
  changed();
}

void JsonSettingsStore::setDouble(double value, const std::string& key) {
  shared_->document[key] = std::isfinite(value) ? Json(value) : Json();
  changed();
}

void JsonSettingsStore::setObject(std::optional<Value> value, const std::string& key) {
  if (value)
    shared_->document[key] = toJson(*value);
  else
    shared_->document.erase(key);
  changed();
}

void JsonSettingsStore::changed() {
  shared_->dirty = true;
  if (shared_->flushPosted) return;
  shared_->flushPosted = true;
  auto job = [weak = std::weak_ptr<Shared>(shared_)] {
    if (auto shared = weak.lock()) {
      shared->flushPosted = false;
      shared->flush();
    }
  };
  if (flushDelay_.count() > 0)
    mainQueue_.postAfter(flushDelay_, std::move(job));
  else
    mainQueue_.post(std::move(job));
}

bool JsonSettingsStore::flush() {
  return shared_->flush();
}
bool JsonSettingsStore::hasPendingChanges() const {
  return shared_->dirty;
}
const fs::path& JsonSettingsStore::path() const {
  return shared_->path;
}
const std::optional<fs::path>& JsonSettingsStore::setAsidePath() const {
  return shared_->setAsidePath;
}

}  // namespace defaults
