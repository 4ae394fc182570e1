#pragma once
// The on-disk copy of the moves, so that the moves of a run that crashed are
// undone at the next start. One file per running instance in the journal
// directory (normally $XDG_RUNTIME_DIR/thrummer), replaced atomically on every
// change and removed when no stream is moved.
//
// A file whose tap no longer exists in the graph belongs to a dead run: its
// entries that still match a stream (same id and object.serial, still routed
// to that tap's name) are restored and the file is removed. A live instance's
// tap is present, so its file is left alone.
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
  // Writes the file atomically (temporary file, fsync, rename), or removes it
  // when `moves` is empty. Returns false on an I/O error.
  bool write(const std::string& tapName, const std::vector<MoveEntry>& moves);
  void remove();

  // The other instances' journals in the directory, with their paths.
  struct Found {
    std::string path;
    JournalContents contents;
  };
  std::vector<Found> others() const;

 private:
  std::string directory_;
  std::string path_;
};

// Restores what `journal` still holds, given that its tap is gone. Returns the
// number of streams put back.
int restoreStaleJournal(const GraphModel& graph, const JournalContents& journal,
                        MetadataWriter& writer);

}  // namespace hal::pipewire
