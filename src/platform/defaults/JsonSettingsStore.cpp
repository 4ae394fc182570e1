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

enum class ReadResult { ok, missing, failed };

ReadResult readWholeFile(const fs::path& path, std::string& contents, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return error == ENOENT ? ReadResult::missing : ReadResult::failed;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      ::close(fd);
      return ReadResult::failed;
    }
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadResult::ok;
}

std::string utcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Renames `path` to <path>.corrupt-<stamp>, adding -1, -2, … when that name is
// taken; never replaces an existing file.
std::optional<fs::path> setAside(const fs::path& path, int& error) {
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

std::string errorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

struct JsonSettingsStore::Shared {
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
    const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (auto error = writeFileAtomically(path, text, 0600)) {
      if (!failureLogged)
        settingsLog().info("Could not save settings to %{public}s: %{public}s", path.c_str(),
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
    int error = 0;
    switch (readWholeFile(path, contents, error)) {
      case ReadResult::missing:
        return;
      case ReadResult::failed:
        unreadable(errorText(error));
        return;
      case ReadResult::ok:
        break;
    }
    try {
      Json parsed = Json::parse(contents);
      if (!parsed.is_object()) {
        unreadable("the top level is not a JSON object");
        return;
      }
      document = std::move(parsed);
    } catch (const Json::exception& e) {
      unreadable(e.what());
    }
  }

  void unreadable(const std::string& reason) {
    int error = 0;
    setAsidePath = setAside(path, error);
    if (setAsidePath) {
      settingsLog().info(
          "Settings file %{public}s is unreadable (%{public}s); kept it as %{public}s and started "
          "with defaults",
          path.c_str(), reason.c_str(), setAsidePath->c_str());
    } else {
      writable = false;
      settingsLog().info(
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
  std::error_code error;
  if (fs::is_symlink(file, error)) {
    const fs::path resolved = fs::weakly_canonical(file, error);
    if (!error) file = resolved;
  }
  shared_->path = std::move(file);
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
