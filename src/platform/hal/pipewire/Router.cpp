// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hal/pipewire/Router.h"

#include "platform/hal/pipewire/GraphRules.h"

namespace hal::pipewire {

bool restoreMove(const GraphModel& graph, const MoveEntry& entry, std::string_view tapName,
                 bool onlyIfRoutedToTap, MetadataWriter& writer) {
  if (!graph.defaults) return false;
  const NodeRecord* node = graph.node(entry.subject);
  if (node == nullptr || node->serial != entry.serial) return false;
  if (onlyIfRoutedToTap) {
    const MetadataValue* current = graph.defaults->value(entry.subject, kTargetObjectKey);
    if (current == nullptr || current->value != tapName) return false;
  }
  if (entry.original) {
    const std::string* type = entry.original->type.empty() ? nullptr : &entry.original->type;
    writer.set(entry.subject, kTargetObjectKey, type, &entry.original->value);
  } else {
    writer.set(entry.subject, kTargetObjectKey, nullptr, nullptr);
    if (const MetadataValue* targetNode = graph.defaults->value(entry.subject, kTargetNodeKey)) {
      const std::string* type = targetNode->type.empty() ? nullptr : &targetNode->type;
      writer.set(entry.subject, kTargetNodeKey, type, &targetNode->value);
    }
  }
  return true;
}

Router::Router(MetadataWriter& writer, JournalSink journal)
    : writer_(writer), journalSink_(std::move(journal)) {}

bool Router::engage(const GraphModel& graph, std::string tapName,
                    std::set<std::uint64_t> excludedPids, ApplicationFilter applications,
                    Releases releases) {
  if (engaged_ && tapName == tapName_) {
    setApplications(graph, std::move(applications));
    return true;
  }
  if (engaged_) disengage(graph);
  if (releases == Releases::forget) released_.clear();
  engaged_ = true;
  tapName_ = std::move(tapName);
  excludedPids_ = std::move(excludedPids);
  applications_ = std::move(applications);
  // On disk before anything moves; without it a crash could not be undone.
  if (!journal()) {
    engaged_ = false;
    return false;
  }
  reconsiderAll(graph);
  return true;
}

void Router::disengage(const GraphModel& graph) {
  if (!engaged_) return;
  engaged_ = false;
  // Every stream still held is ours even when the echo of our write has not
  // arrived yet; releases were already taken out.
  auto moves = std::move(moves_);
  moves_.clear();
  const auto inFlight = std::move(pendingEchoes_);
  pendingEchoes_.clear();
  for (auto& [subject, entry] : moves) putBack(graph, subject, entry, inFlight.count(subject) != 0);
  journal();
}

void Router::putBack(const GraphModel& graph, std::uint32_t subject, const MoveEntry& entry,
                     bool moveInFlight) {
  // Waited for only where an echo will come: the stream targets the tap,
  // or our move is still on its way. A stream the mirror already shows
  // elsewhere (its entry gone with a session manager, say) gets the write
  // but no echo, and must not hold the journal for ever.
  const MetadataValue* current =
      graph.defaults ? graph.defaults->value(subject, kTargetObjectKey) : nullptr;
  const bool echoDue = (current != nullptr && current->value == tapName_) || moveInFlight;
  if (restoreMove(graph, entry, tapName_, false, writer_) && echoDue) restoring_[subject] = entry;
}

void Router::setApplications(const GraphModel& graph, ApplicationFilter applications) {
  if (applications == applications_) return;
  applications_ = std::move(applications);
  if (!engaged_) return;
  bool changed = false;
  for (auto it = moves_.begin(); it != moves_.end();) {
    const NodeRecord* node = graph.node(it->first);
    if (node == nullptr ||
        classifyStream(graph, *node, excludedPids_, applications_) != StreamVerdict::leave) {
      ++it;
      continue;
    }
    const bool inFlight = pendingEchoes_.erase(it->first) != 0;
    putBack(graph, it->first, it->second, inFlight);
    it = moves_.erase(it);
    changed = true;
  }
  if (changed) journal();
  reconsiderAll(graph);
}

void Router::forgetMoves() {
  pendingEchoes_.clear();
  if (moves_.empty() && restoring_.empty()) return;
  moves_.clear();
  restoring_.clear();
  journal();
}

void Router::abandon() {
  engaged_ = false;
  moves_.clear();
  restoring_.clear();
  pendingEchoes_.clear();
}

void Router::nodeChanged(const GraphModel& graph, const NodeRecord& node) {
  if (engaged_) consider(graph, node);
}

void Router::clientChanged(const GraphModel& graph, std::uint32_t clientId) {
  if (!engaged_) return;
  for (const auto& [id, node] : graph.nodes) {
    if (number(node.props, "client.id") == std::optional<std::uint64_t>(clientId))
      consider(graph, node);
  }
}

void Router::nodeRemoved(std::uint32_t id) {
  // The server drops a removed node's metadata, so there is nothing to undo.
  pendingEchoes_.erase(id);
  released_.erase(id);
  const bool held = moves_.erase(id) != 0;
  const bool restoring = restoring_.erase(id) != 0;
  if (held || restoring) journal();
}

void Router::metadataChanged(const GraphModel& graph, std::uint32_t subject, std::string_view key) {
  // An empty key: all of the subject's keys were cleared.
  if (key != kTargetObjectKey && !key.empty()) return;
  const MetadataValue* current =
      graph.defaults ? graph.defaults->value(subject, kTargetObjectKey) : nullptr;
  // By name (our writes) or by object.serial (a Pulse-API mixer's move).
  const NodeRecord* tap = graph.nodeNamed(tapName_);
  const bool routedToTap =
      current != nullptr && (current->value == tapName_ ||
                             (tap != nullptr && current->value == std::to_string(tap->serial)));
  if (auto restore = restoring_.find(subject); restore != restoring_.end()) {
    // Our restore landed (or someone else wrote after it): back where it was.
    if (!routedToTap) {
      restoring_.erase(restore);
      journal();
    }
    return;
  }
  // A clear of a held stream's keys is not a user's choice of device: the
  // stream stays ours and gets its original back at stop.
  if (key.empty()) return;
  auto it = moves_.find(subject);
  if (it == moves_.end()) {
    // Mixers list the tap: a stream the user took out and now moves back in
    // is ours again, to be put back to follow the default at stop.
    if (auto released = released_.find(subject);
        engaged_ && routedToTap && released != released_.end()) {
      released_.erase(released);
      if (const NodeRecord* node = graph.node(subject)) consider(graph, *node);
    }
    return;
  }
  auto pending = pendingEchoes_.find(subject);
  if (routedToTap) {
    if (pending != pendingEchoes_.end() && --pending->second <= 0) pendingEchoes_.erase(pending);
    return;
  }
  if (pending != pendingEchoes_.end()) return;  // made before our write, which overrides it
  // Someone routed it elsewhere: theirs now, for this engagement and those
  // that keep the releases (a new title or any other change of the stream
  // must not take it back).
  released_[subject] = it->second.serial;
  moves_.erase(it);
  journal();
}

void Router::reconsiderAll(const GraphModel& graph) {
  if (!engaged_) return;
  for (const auto& [id, node] : graph.nodes) consider(graph, node);
}

void Router::consider(const GraphModel& graph, const NodeRecord& node) {
  if (!graph.defaults || !graph.defaults->synced) return;
  if (moves_.count(node.id) != 0) return;
  if (auto released = released_.find(node.id);
      released != released_.end() && released->second == node.serial)
    return;
  if (classifyStream(graph, node, excludedPids_, applications_) != StreamVerdict::move) return;
  const MetadataValue* current = graph.defaults->value(node.id, kTargetObjectKey);
  MoveEntry entry{node.id, node.serial, std::nullopt};
  bool restoreUnderWay = false;
  if (auto restore = restoring_.find(node.id);
      restore != restoring_.end() && restore->second.serial == node.serial) {
    // Moved again before our restore was seen: what it had before is still
    // what the journal holds, whatever the metadata shows right now, and the
    // restore on its way must be overridden by a new move.
    entry = restore->second;
    restoring_.erase(restore);
    restoreUnderWay = true;
  } else if (current != nullptr && !namesOneOfOurTaps(graph, *current)) {
    entry.original = *current;
  }
  // A value naming a tap of ours (this run's whose stream was replaced, or a
  // dead run's) is never an original: such a stream is put back to follow
  // its own target or the default.
  moves_.emplace(node.id, entry);
  if (!restoreUnderWay && current != nullptr && current->value == tapName_) {
    journal();
    return;
  }
  // The journal is on disk before the move is made, so a crash right after it
  // can still be undone; without it the stream is left where it is.
  if (!journal()) {
    moves_.erase(node.id);
    return;
  }
  ++pendingEchoes_[node.id];
  writer_.set(node.id, kTargetObjectKey, nullptr, &tapName_);
}

bool Router::journal() {
  if (!journalSink_) return true;
  std::vector<MoveEntry> entries;
  entries.reserve(moves_.size() + restoring_.size());
  for (const auto& [subject, entry] : moves_) entries.push_back(entry);
  for (const auto& [subject, entry] : restoring_) entries.push_back(entry);
  return journalSink_(tapName_, entries, engaged_);
}

}  // namespace hal::pipewire
