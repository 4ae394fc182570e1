// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The on-disk copy of the moves, so that the moves of a run that crashed are
// undone at the next start. One file per running instance in the journal
// directory (normally $XDG_RUNTIME_DIR/thrummer), written durably before the
// first move, replaced atomically on every change and removed only once every
// stream it holds is seen back.
//
// A file whose process has ended belongs to a dead run: its entries that
// still match a stream (same id and object.serial, still routed to that tap's
// name) are restored, and the file is removed once the server shows them back.
// A live instance's file is left alone.
//
// Loop thread (file writes are small and happen only when moves change).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/hal/pipewire/Router.h"

namespace hal::pipewire {

struct JournalContents {
  std::string tapName;
  std::int64_t processId = 0;
  std::vector<MoveEntry> moves;
  friend bool operator==(const JournalContents&, const JournalContents&) = default;
};

std::string serializeJournal(const JournalContents& contents);
// None when the text is not a journal of this format.
std::optional<JournalContents> parseJournal(const std::string& text);

class MoveJournal {
 public:
  // `directory` empty: no disk journal (the moves are still undone at stop).
  MoveJournal(std::string directory, std::string instanceToken);

  const std::string& path() const { return path_; }
  // Writes the file atomically and durably (temporary file, fsync, rename,
  // fsync of the directory), also with no moves. False on an I/O error or
  // when there is no journal directory; error() then says why.
  bool write(const std::string& tapName, const std::vector<MoveEntry>& moves);
  void remove();
  const std::string& error() const { return error_; }

  // The other instances' journals in the directory, with their paths.
  struct Found {
    std::string path;
    JournalContents contents;
  };
  std::vector<Found> others() const;

 private:
  std::string directory_;
  std::string path_;
  std::string error_;
};

// Whether the process that wrote a journal still runs (so the file is its own).
bool writerAlive(const JournalContents& journal);

// Restores what `journal` still holds, given that its tap is gone. Returns the
// number of streams put back.
int restoreStaleJournal(const GraphModel& graph, const JournalContents& journal,
                        MetadataWriter& writer);
// Whether the server shows every stream of `journal` back: none of them that
// still exists targets that tap any more.
bool journalUndone(const GraphModel& graph, const JournalContents& journal);

}  // namespace hal::pipewire
