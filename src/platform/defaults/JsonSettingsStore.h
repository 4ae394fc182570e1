// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings store of the product: one JSON object in
// $XDG_CONFIG_HOME/thrummer/settings.json (~/.config when unset).
//
// Main thread only.
//
// - Values keep their JSON kinds: numbers, booleans, texts, and arrays and
//   objects of these (an object's members in their order). A value that has
//   no such kind (null, or an array or object holding one) reads as absent.
//   Reads follow ValueReads.h.
// - The whole document is loaded at construction and written back whole, so
//   keys this application does not know survive untouched, in their place.
// - Writes are coalesced: the first set* after a flush posts one flush job to
//   the main queue (after `flushDelay`), later ones only change the document.
//   flush() writes at once; the destructor flushes.
// - Every write replaces the file atomically (writeFileAtomically): after a
//   crash the file holds either the previous or the new document. File mode
//   0600, directory 0700. A symbolic link at the path is followed to its final
//   target, so a linked dotfile stays linked; a dangling link is written
//   through (its target created) when the target's directory exists, and
//   refused otherwise. The link itself is never replaced.
// - Only a regular file is read: anything else at the path (FIFO, device,
//   directory, socket, a link loop) is logged and left untouched, and the
//   store starts empty and never writes this session. It is opened without
//   following a last-moment link and without waiting.
// - A regular file that cannot be read, is larger than 1 MiB, is not a JSON
//   object or nests deeper than 64 levels is renamed to
//   settings.json.corrupt-<UTC time>[-n] (never deleted), one line is logged
//   under the "settings" category, and the store starts empty. When even the
//   rename fails the store keeps working in memory but never writes, so the
//   unreadable file is not overwritten.
// - Nothing is written that this reader (or an earlier version, which had the
//   same limit) would refuse: the document is written pretty-printed when
//   that fits kMaxFileBytes, else compact, and when even the compact form
//   does not fit the write is refused (logged; the file on disk stays as it
//   was and the changes stay pending). The model keeps its own values well
//   below the limit (state/AppState.h); only keys kept from the file read
//   could come near it.
// - While running the store owns the file: the document loaded at start is the
//   truth, edits made by hand meanwhile are replaced by the next write, and a
//   removed file is written anew (last writer wins).
//
// Shutdown: SIGTERM and SIGINT must end the main loop in an orderly way (the
// shell turns them into a main-loop event, never doing file I/O in the
// handler); flush() runs there or in the destructor. Only changes made within
// `flushDelay` before a SIGKILL or power loss can be lost.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/defaults/SettingsStore.h"

namespace dispatch {
class MainQueue;
}

namespace defaults {

class JsonSettingsStore final : public SettingsStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultFlushDelay{250};
  // The largest settings file read, and so the largest written.
  static constexpr std::size_t kMaxFileBytes = std::size_t(1) << 20;

  // configHome()/thrummer/settings.json, resolved now.
  static std::filesystem::path standardPath();

  // Main thread. Reads `file` at once. `mainQueue` must outlive the store;
  // its jobs may outlive the store (they then do nothing). A zero delay posts
  // the flush as a plain job, to run after the current burst of writes.
  explicit JsonSettingsStore(dispatch::MainQueue& mainQueue,
                             std::filesystem::path file = standardPath(),
                             std::chrono::milliseconds flushDelay = kDefaultFlushDelay);
  ~JsonSettingsStore() override;

  std::optional<Value> objectForKey(const std::string& key) const override;

  void setBool(bool value, const std::string& key) override;
  // A non-finite number has no JSON form; it is written as null, which reads
  // back as absent.
  void setDouble(double value, const std::string& key) override;
  void setObject(std::optional<Value> value, const std::string& key) override;

  // Main thread. Writes pending changes now; does nothing when there are none.
  // Returns false when the write failed (logged; the changes stay pending and
  // go out with the next write) or the store may not write this session.
  bool flush();
  bool hasPendingChanges() const;
  // The file read and written (a symbolic link resolved).
  const std::filesystem::path& path() const;
  // Where an unreadable file found at construction was moved, if one was.
  const std::optional<std::filesystem::path>& setAsidePath() const;

 private:
  struct Shared;
  void changed();

  dispatch::MainQueue& mainQueue_;
  std::chrono::milliseconds flushDelay_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace defaults
