// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/defaults/AtomicFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace defaults {

namespace fs = std::filesystem;

namespace {

// Six random characters that mkostemp fills in.
constexpr std::string_view kTemporaryPattern = "XXXXXX";

// For settings.json this gives ".settings.json.". writeFileAtomically() builds its names from it
// and removeStaleTemporaries() recognises them by it, so both must keep using this function.
std::string temporaryPrefix(const fs::path& target) {
  return "." + target.filename().string() + ".";
}

int closeRetryingNothing(int fd) {
  // close() must not be retried on EINTR on Linux: the descriptor is gone.
  return ::close(fd);
}

// Called once the rename or unlink has succeeded, so a directory that cannot be opened is ignored
// too.
void fsyncDirectory(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems refuse fsync on a directory (EINVAL); the rename has
  // happened by then, so this only loses durability, never consistency.
  (void)::fsync(fd);
  closeRetryingNothing(fd);
}

// write() may take only part of the bytes, so the loop goes on with the rest. On failure errno is
// left for the caller to read.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

fs::path configHome() {
  // Testing the first character rejects an empty value as well as a relative one.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return fs::path(home) / ".config";
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r() returns 0 with a null `found` when the user has no entry. The strings in `entry`
  // point into `buffer`, which must outlive their use.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return fs::path(found->pw_dir) / ".config";
  // No home at all: a path that fails visibly rather than one under the
  // working directory.
  return fs::path("/.config");
}

std::string fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string FileError::reason() const {
  return std::error_code(errorNumber, std::generic_category()).message();
}

ReadResult readRegularFile(const fs::path& path, std::size_t maxBytes, std::string& contents,
                           std::string& problem, struct stat& identity,
                           std::optional<uid_t> owner) {
  auto errorText = [](int error) {
    return std::error_code(error, std::generic_category()).message();
  };
  if (::lstat(path.c_str(), &identity) != 0) {
    if (errno == ENOENT) return ReadResult::missing;
    problem = errorText(errno);
    return ReadResult::refused;
  }
  // lstat() describes a link itself, not its target, so links are caught here.
  if (!S_ISREG(identity.st_mode)) {
    problem =
        S_ISLNK(identity.st_mode) ? "it is a symbolic link" : "it is " + fileKind(identity.st_mode);
    return ReadResult::refused;
  }
  if (owner && identity.st_uid != *owner) {
    problem = "it belongs to another user (uid " + std::to_string(identity.st_uid) + ")";
    return ReadResult::refused;
  }
  // O_NOCTTY keeps a terminal swapped in at this path from becoming the process's controlling
  // terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    problem = errorText(errno);
    // O_NOFOLLOW gives ELOOP when the path has become a symbolic link since the lstat().
    return errno == ELOOP ? ReadResult::refused : ReadResult::failed;
  }
  struct stat opened {};
  // Device and inode number together identify a file, so a match means the descriptor is the file
  // examined above.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != identity.st_dev ||
      opened.st_ino != identity.st_ino) {
    closeRetryingNothing(fd);
    problem = "it changed while it was opened";
    return ReadResult::refused;
  }
  // Closes the descriptor, so its result must be returned at once. A limit of 4096 reads "larger
  // than 4 KiB", one of 500 "larger than 500 bytes".
  auto tooLarge = [&] {
    closeRetryingNothing(fd);
    problem = maxBytes >= 1024 ? "larger than " + std::to_string(maxBytes / 1024) + " KiB"
                               : "larger than " + std::to_string(maxBytes) + " bytes";
    return ReadResult::failed;
  };
  if (opened.st_size > off_t(maxBytes)) return tooLarge();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      problem = errorText(errno);
      closeRetryingNothing(fd);
      return ReadResult::failed;
    }
    // Bytes are appended and the limit counts what the string already held, so it should come in
    // empty. After a failure it may hold part of the file.
    contents.append(buffer, static_cast<std::size_t>(n));
    if (contents.size() > maxBytes) return tooLarge();  // it grew meanwhile
  }
  closeRetryingNothing(fd);
  return ReadResult::ok;
}

ReadResult readNamedFile(const fs::path& path, std::size_t maxBytes, std::string& contents,
                         std::string& problem) {
  std::error_code error;
  // canonical() needs the target to exist, so a dangling link comes back as missing.
  const fs::path target = fs::canonical(path, error);
  if (error) {
    problem = error.message();
    return error == std::errc::no_such_file_or_directory ? ReadResult::missing : ReadResult::failed;
  }
  struct stat identity {};
  return readRegularFile(target, maxBytes, contents, problem, identity);
}

std::optional<FileError> createDirectories(const fs::path& directory, mode_t mode) {
  fs::path prefix;
  for (const auto& part : directory) {
    prefix /= part;
    // "/a/b/" is walked as "/", "a", "b" and an empty part; only /a and /a/b need a mkdir().
    if (part == "/" || part.empty()) continue;
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    const int error = errno;
    struct stat info {};
    // stat() follows links, so a link to a directory counts as an existing directory. The mkdir()
    // error was saved first because this call may overwrite errno.
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      return FileError{ENOTDIR, prefix};
    }
    return FileError{error, prefix};
  }
  return std::nullopt;
}

std::optional<FileError> writeFileAtomically(const fs::path& target, std::string_view contents,
                                             mode_t mode) {
  const fs::path directory = target.parent_path();
  if (auto error = createDirectories(directory)) return FileError{error->errorNumber, target};

  std::string name = (directory / temporaryPrefix(target)).string();
  name += kTemporaryPattern;
  // Writes the real name over the X's in `name`, which the unlink and rename below then use. The
  // file sits beside the target because rename() cannot cross file systems.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return FileError{errno, target};

  // Takes the error as an argument because unlink() may change errno.
  auto fail = [&](int error) {
    ::unlink(name.c_str());
    return FileError{error, target};
  };
  // fchmod() sets `mode` exactly, whatever the umask. The fsync() must come before the rename, or
  // a crash could leave the target's name on incomplete data.
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, contents) || ::fsync(fd) != 0) {
    const int error = errno;
    closeRetryingNothing(fd);
    return fail(error);
  }
  // close() can still report a delayed write error, so the old target is kept until it succeeds.
  if (closeRetryingNothing(fd) != 0) return fail(errno);
  if (::rename(name.c_str(), target.c_str()) != 0) return fail(errno);
  fsyncDirectory(directory);
  return std::nullopt;
}

// unlink() does not follow links: if `target` is one, the link goes and the file it points to
// stays.
std::optional<FileError> removeFile(const fs::path& target) {
  if (::unlink(target.c_str()) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return FileError{errno, target};
  }
  fsyncDirectory(target.parent_path());
  return std::nullopt;
}

// Must not run during another write to the same target, whose temporary file would match too.
void removeStaleTemporaries(const fs::path& target) {
  const std::string prefix = temporaryPrefix(target);
  std::error_code error;
  // Iterated with error codes only: an unreadable directory is simply skipped.
  for (fs::directory_iterator it(target.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The exact length spares other files with the same beginning: for settings.json the prefix
    // has 15 characters, so only names of 21 match and ".settings.json.backup1", with 22, stays.
    if (name.size() == prefix.size() + kTemporaryPattern.size() && name.starts_with(prefix))
      ::unlink(it->path().c_str());
  }
}

}  // namespace defaults
