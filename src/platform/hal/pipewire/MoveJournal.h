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
// The directory is the user's, but what lies in it is read as if anyone could
// have put it there: only regular files of this user, never following a link
// nor waiting on a FIFO, at most kMaxJournalBytes, and only journals naming a
// tap of ours. Anything else is reported once and left as it is. A
// temporary file of a dead writer (killed between writing and renaming it)
// is removed: the journal it was to replace still holds every stream moved,
// since a move is made only once its journal is in place.
//
// Loop thread (file writes are small and happen only when moves change).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/hal/pipewire/Router.h"

namespace hal::pipewire {

// The largest journal written or read. An entry takes about 170 bytes (a
// long original target about 1 KiB), so this holds well over a thousand moved
// streams; a journal that would be larger is not written, and the stream
// whose move needed it is left where it plays.
inline constexpr std::size_t kMaxJournalBytes = std::size_t(256) * 1024;

struct JournalContents {
  std::string tapName;
  std::int64_t processId = 0;
  std::vector<MoveEntry> moves;
  friend bool operator==(const JournalContents&, const JournalContents&) = default;
};

std::string serializeJournal(const JournalContents& contents);
// None when the text is not a journal of this format.
std::optional<JournalContents> parseJournal(const std::string& text);
// Reads a journal file as described above; none, with `problem`, when it is
// not one to act on.
std::optional<JournalContents> readJournalFile(const std::string& path, std::string& problem);

class MoveJournal {
 public:
  // `directory` empty: no disk journal (the moves are still undone at stop).
  MoveJournal(std::string directory, std::string instanceToken);

  const std::string& path() const { return path_; }
  // Writes the file atomically and durably (temporary file, fsync, rename,
  // fsync of the directory), also with no moves. False on an I/O error, when
  // there is no journal directory (or it is not a directory of this user) or
  // when the journal would exceed kMaxJournalBytes; error() then says why.
  bool write(const std::string& tapName, const std::vector<MoveEntry>& moves);
  void remove();
  const std::string& error() const { return error_; }

  // The other instances' journals in the directory, with their paths, and
  // what was found there and not acted on, each thing said once per journal
  // object. Removes dead writers' temporary files.
  struct Found {
    std::string path;
    JournalContents contents;
  };
  struct Scan {
    std::vector<Found> journals;
    std::vector<std::string> notes;  // "<path>: left alone: <why>", "<path>: removed: <why>"
  };
  Scan scan();

 private:
  void note(Scan& scan, const std::string& path, const std::string& what);

  std::string directory_;
  std::string path_;
  std::string error_;
  std::set<std::string> noted_;
};

// Whether the process that wrote a journal still runs (so the file is its own).
bool writerAlive(const JournalContents& journal);

// Restores what `journal` still holds, given that its tap is gone. Returns the
// number of streams put back.
int restoreStaleJournal(const GraphModel& graph, const JournalContents& journal,
                        MetadataWriter& writer);
// How many streams of `journal` that still exist target its tap; none: the
// server shows every one back and the journal is undone.
std::size_t movesStillOnTap(const GraphModel& graph, const JournalContents& journal);
bool journalUndone(const GraphModel& graph, const JournalContents& journal);

}  // namespace hal::pipewire
