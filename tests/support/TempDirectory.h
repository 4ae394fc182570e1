// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fresh directory for one test, removed with everything in it afterwards,
// and a scoped environment variable. Header only; main thread of the test.
// This is the suite's one temporary-directory helper: unit tests make theirs
// under $TMPDIR (or /tmp), session tests under the session's runtime directory
// (integration/support/Session.h), each through this class.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testsupport {

class TempDirectory {
 public:
  // Under $TMPDIR, or /tmp where that is unset or not absolute.
  TempDirectory() : TempDirectory(defaultBase(), "thrummer-test-") {}
  // Under `base`, named `prefix` and six random characters.
  TempDirectory(const std::filesystem::path& base, const std::string& prefix) {
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code error;
    // Tests may leave read-only directories behind; make them removable.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, error);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const {
    return path_ / child;
  }

 private:
  static std::filesystem::path defaultBase() {
    const char* base = std::getenv("TMPDIR");
    return base && base[0] == '/' ? base : "/tmp";
  }
  std::filesystem::path path_;
};

// Sets (or with none, unsets) an environment variable for the scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied into a string before apply(), since setenv may invalidate the pointer that getenv
    // returned. A variable that was unset leaves old_ empty, and the destructor then unsets it
    // again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~ScopedEnvironment() { apply(old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Replaces existing contents. The temporary stream closes at the end of its statement, so the data
// can be read back on return.
inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

inline mode_t fileMode(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file type bits: 0100600 becomes 0600. A failed stat leaves the zeroed
  // struct, hence 0.
  return info.st_mode & 07777;
}

}  // namespace testsupport
