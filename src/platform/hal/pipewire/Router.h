#pragma once
// Routing every other application's playback into the tap, and back.
//
// While engaged, each playback stream that classifyStream() says to move gets
// target.object = <tap node name> on the "default" metadata. A name, never a
// number: WirePlumber's restore-stream would persist a numeric target per
// media role and send every future stream of that role into a dead tap.
// The original value of each stream's key (value and type, or its absence) is
// journalled in memory and on disk before it is overwritten, and restored
// exactly at disengage. A stream whose target.object changes to anything but
// ours meanwhile (the user moved it) is released: forgotten, never restored.
//
// Pure logic over the graph mirror and a metadata writer, so it is tested
// without a daemon. Loop thread (or any thread holding the loop lock).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hal/pipewire/GraphModel.h"

namespace hal::pipewire {

inline constexpr std::string_view kTargetObjectKey = "target.object";
inline constexpr std::string_view kTargetNodeKey = "target.node";

// Writes to the "default" metadata. A null type writes no type; a null value
// deletes the key.
class MetadataWriter {
 public:
  virtual ~MetadataWriter() = default;
  virtual void set(std::uint32_t subject, std::string_view key, const std::string* type,
                   const std::string* value) = 0;
};

struct MoveEntry {
  std::uint32_t subject = 0;              // the stream node's global id
  std::uint64_t serial = 0;               // its object.serial, so a reused id never matches
  std::optional<MetadataValue> original;  // target.object before the move; none: absent
  friend bool operator==(const MoveEntry&, const MoveEntry&) = default;
};

// Puts one stream back as it was, if it is still that stream (and, with
// `onlyIfRoutedToTap`, if the mirror shows it routed to `tapName`). Deleting
// the key also makes the session manager re-save the stream's remembered
// target from target.node, which it cleared when our name target arrived.
// Returns whether anything was written.
bool restoreMove(const GraphModel& graph, const MoveEntry& entry, std::string_view tapName,
                 bool onlyIfRoutedToTap, MetadataWriter& writer);

class Router {
 public:
  // Called with the complete set of moves whenever it changes (the disk journal).
  using JournalSink =
      std::function<void(const std::string& tapName, const std::vector<MoveEntry>& moves)>;

  Router(MetadataWriter& writer, JournalSink journal);

  // Starts moving streams into `tapName`, leaving the excluded processes' alone.
  void engage(const GraphModel& graph, std::string tapName, std::set<std::uint64_t> excludedPids);
  // Restores every stream still held and stops moving. The caller follows it
  // with a round trip to the server before the tap goes.
  void disengage(const GraphModel& graph);
  // The metadata went away (session manager restart, daemon lost): the moves
  // went with it, so there is nothing to restore. Stays engaged or not as before.
  void forgetMoves();

  bool engaged() const { return engaged_; }
  const std::string& tapName() const { return tapName_; }
  const std::map<std::uint32_t, MoveEntry>& moves() const { return moves_; }

  // Graph events, after the mirror was updated.
  void nodeChanged(const GraphModel& graph, const NodeRecord& node);
  void clientChanged(const GraphModel& graph, std::uint32_t clientId);
  void nodeRemoved(std::uint32_t id);
  void metadataChanged(const GraphModel& graph, std::uint32_t subject, std::string_view key);
  // Re-examines every node (after the metadata appeared, for example).
  void reconsiderAll(const GraphModel& graph);

 private:
  void consider(const GraphModel& graph, const NodeRecord& node);
  void journal();

  MetadataWriter& writer_;
  JournalSink journalSink_;
  bool engaged_ = false;
  std::string tapName_;
  std::set<std::uint64_t> excludedPids_;
  std::map<std::uint32_t, MoveEntry> moves_;
  // Our writes not yet echoed back, per subject. Changes reported before the
  // echo were made before our write and are overridden by it.
  std::map<std::uint32_t, int> pendingEchoes_;
};

}  // namespace hal::pipewire
