// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small file helpers shared by the files this application owns (the settings
// document, the autostart entry, the routing journal): where the user's
// configuration lives, a read that nothing planted at the path can stall or
// flood, and a replace-the-whole-file write that a crash cannot tear.
//
// Any thread; they touch only the files named.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace defaults {

// $XDG_CONFIG_HOME when it is set to an absolute path (relative values are
// invalid and ignored, as the base-directory rules say), else $HOME/.config,
// else the password database's home directory plus .config.
std::filesystem::path configHome();

// A failed file operation: the system's error number and the path it failed on.
struct FileError {
  int errorNumber = 0;
  std::filesystem::path path;
  // The system's text for the error number, e.g. "Permission denied".
  std::string reason() const;
};

// What a file of this type is, for messages: "a directory", "a FIFO",
// "a character device", "a block device", "a socket", else "not a regular
// file" (links are followed before a mode gets here).
std::string fileKind(mode_t mode);

enum class ReadResult {
  ok,
  missing,  // nothing at the path
  refused,  // not a regular file (of `owner`): never opened, or not read
  failed,   // a regular file that could not be read, or larger than the limit
};

// Reads the regular file at `path` (a symbolic link is not followed) of at
// most `maxBytes` into `contents`. Anything else there — a link, FIFO,
// device, directory, socket, or with `owner` a file of another user — is
// `refused` without being read: opening a FIFO blocks, a device may never
// end. The open is O_NOFOLLOW|O_NONBLOCK and the descriptor is checked to be
// the file examined, so a path swapped meanwhile neither follows nor waits.
// `problem` says why when the result is not `ok`; `identity` is the file's
// lstat, for setting a `failed` file aside.
ReadResult readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                           std::string& contents, std::string& problem, struct stat& identity,
                           std::optional<uid_t> owner = std::nullopt);

// Reads a file the user named (a preset to import, say) as readRegularFile
// does, but after following symbolic links to the final target (a name
// lookup that opens nothing): so a linked file reads, and a FIFO or a device
// there is refused unread.
ReadResult readNamedFile(const std::filesystem::path& path, std::size_t maxBytes,
                         std::string& contents, std::string& problem);

// Creates `directory` and its missing parents with `mode` (the base-directory
// rules ask for 0700). An existing directory is left as it is.
std::optional<FileError> createDirectories(const std::filesystem::path& directory,
                                           mode_t mode = 0700);

// Replaces `target` with `contents` so that a reader, or the file after a
// crash or power cut, holds either the complete old or the complete new
// contents: missing directories are created (0700), the bytes go to a fresh
// temporary file in the same directory (O_EXCL, never a guessed name), which is
// given `mode`, written completely, fsync'ed and renamed over `target`; then
// the directory is fsync'ed so the rename itself is durable. On failure the
// temporary file is removed and `target` is untouched. The error's path is
// always `target`.
std::optional<FileError> writeFileAtomically(const std::filesystem::path& target,
                                             std::string_view contents, mode_t mode = 0600);

// Removes `target` (a missing one counts as removed) and fsyncs its directory.
std::optional<FileError> removeFile(const std::filesystem::path& target);

// Removes temporary files that an interrupted writeFileAtomically(target, …)
// left behind (a process killed between creating and renaming one).
void removeStaleTemporaries(const std::filesystem::path& target);

}  // namespace defaults
