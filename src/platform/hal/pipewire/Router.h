// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Routing every other application's playback into the tap, and back.
//
// While engaged, each playback stream that classifyStream() says to move gets
// target.object = <tap node name> on the "default" metadata. A name, never a
// number: WirePlumber's restore-stream would persist a numeric target per
// media role and send every future stream of that role into a dead tap.
// The original value of each stream's key (value and type, or its absence) is
// journalled in memory and on disk before it is overwritten, and restored
// exactly at disengage. A restore stays in the journal until the server shows
// it back (the stream no longer targets the tap), so a crash at any moment
// leaves a journal that still holds every stream not yet back. A value that
// names one of our taps, live or dead, is never taken for an original. A
// stream whose target.object changes to anything but ours meanwhile (the user
// moved it) is released: forgotten, never restored, and not taken again,
// whatever else changes about the stream, until an engagement that forgets
// the releases (a new start by the user; a switch of output keeps them).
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
#include "platform/hal/pipewire/GraphRules.h"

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
  // Called with every stream still to be put back (moved, or restored but not
  // yet seen) whenever that set changes, and with `engaged` whether more moves
  // may follow. Returns false when the journal could not be written.
  using JournalSink = std::function<bool(const std::string& tapName,
                                         const std::vector<MoveEntry>& entries, bool engaged)>;

  Router(MetadataWriter& writer, JournalSink journal);

  // Whether an engagement leaves the streams the user took out of the earlier
  // ones where they are (the same processing on new nodes or another output)
  // or takes them again (a new start).
  enum class Releases { forget, keep };
  // Starts moving streams into `tapName`, leaving the excluded processes' alone.
  // The journal is written before the first move; when it cannot be, nothing
  // is moved, the router stays disengaged and the result is false.
  bool engage(const GraphModel& graph, std::string tapName, std::set<std::uint64_t> excludedPids,
              ApplicationFilter applications = {}, Releases releases = Releases::forget);
  // Takes other applications from now on: held streams the filter no longer
  // takes are put back at once, exactly as at disengage, and streams it now
  // takes are moved. Kept for the next engage when not engaged.
  void setApplications(const GraphModel& graph, ApplicationFilter applications);
  // Restores every stream still held and stops moving. The restores stay in
  // restoring() until the server echoes them.
  void disengage(const GraphModel& graph);
  // The metadata went away (session manager restart, daemon lost): the moves
  // went with it, so there is nothing to restore. Stays engaged or not as before.
  void forgetMoves();
  // Someone else has put every stream back (the guardian, while we did not
  // respond): stops moving and forgets every move without writing anything,
  // the journal included, which is now the guardian's.
  void abandon();

  bool engaged() const { return engaged_; }
  const std::string& tapName() const { return tapName_; }
  const std::map<std::uint32_t, MoveEntry>& moves() const { return moves_; }
  const std::map<std::uint32_t, MoveEntry>& restoring() const { return restoring_; }

  // Graph events, after the mirror was updated.
  void nodeChanged(const GraphModel& graph, const NodeRecord& node);
  void clientChanged(const GraphModel& graph, std::uint32_t clientId);
  void nodeRemoved(std::uint32_t id);
  void metadataChanged(const GraphModel& graph, std::uint32_t subject, std::string_view key);
  // Re-examines every node (after the metadata appeared, for example).
  void reconsiderAll(const GraphModel& graph);

 private:
  void consider(const GraphModel& graph, const NodeRecord& node);
  // Restores one held stream; waits for its echo where one will come.
  void putBack(const GraphModel& graph, std::uint32_t subject, const MoveEntry& entry,
               bool moveInFlight);
  bool journal();

  MetadataWriter& writer_;
  JournalSink journalSink_;
  bool engaged_ = false;
  std::string tapName_;
  std::set<std::uint64_t> excludedPids_;
  ApplicationFilter applications_;
  std::map<std::uint32_t, MoveEntry> moves_;
  // Restores sent and not yet seen, per subject.
  std::map<std::uint32_t, MoveEntry> restoring_;
  // Our writes not yet echoed back, per subject. Changes reported before the
  // echo were made before our write and are overridden by it.
  std::map<std::uint32_t, int> pendingEchoes_;
  // Streams the user moved elsewhere while engaged: subject -> object.serial.
  // Kept through disengage, for an engagement that keeps them.
  std::map<std::uint32_t, std::uint64_t> released_;
};

}  // namespace hal::pipewire
