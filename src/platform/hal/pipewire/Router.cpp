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

void Router::engage(const GraphModel& graph, std::string tapName,
                    std::set<std::uint64_t> excludedPids) {
  if (engaged_ && tapName == tapName_) return;
  if (engaged_) disengage(graph);
  engaged_ = true;
  tapName_ = std::move(tapName);
  excludedPids_ = std::move(excludedPids);
  reconsiderAll(graph);
}

void Router::disengage(const GraphModel& graph) {
  if (!engaged_) return;
  engaged_ = false;
  // Forget first: the writes below echo back as metadata changes.
  // Every stream still held is ours even when the echo of our write has not
  // arrived yet; releases were already taken out.
  auto moves = std::move(moves_);
  moves_.clear();
  pendingEchoes_.clear();
  for (const auto& [subject, entry] : moves) restoreMove(graph, entry, tapName_, false, writer_);
  journal();
}

void Router::forgetMoves() {
  pendingEchoes_.clear();
  if (moves_.empty()) return;
  moves_.clear();
  journal();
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
  if (moves_.erase(id) != 0) journal();
}

void Router::metadataChanged(const GraphModel& graph, std::uint32_t subject, std::string_view key) {
  if (key != kTargetObjectKey) return;
  auto it = moves_.find(subject);
  if (it == moves_.end()) return;
  const MetadataValue* current =
      graph.defaults ? graph.defaults->value(subject, kTargetObjectKey) : nullptr;
  auto pending = pendingEchoes_.find(subject);
  if (current != nullptr && current->value == tapName_) {
    if (pending != pendingEchoes_.end() && --pending->second <= 0) pendingEchoes_.erase(pending);
    return;
  }
  if (pending != pendingEchoes_.end()) return;  // made before our write, which overrides it
  // Someone routed it elsewhere: theirs now.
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
  if (classifyStream(graph, node, excludedPids_) != StreamVerdict::move) return;
  const MetadataValue* current = graph.defaults->value(node.id, kTargetObjectKey);
  MoveEntry entry{node.id, node.serial, std::nullopt};
  if (current != nullptr && current->value == tapName_) {
    // Routed to our tap without a journal entry (a write of ours whose stream
    // was replaced): ours to undo, with nothing before it.
    moves_.emplace(node.id, entry);
    journal();
    return;
  }
  if (current != nullptr) entry.original = *current;
  moves_.emplace(node.id, entry);
  // The journal is on disk before the move is made, so a crash right after it
  // can still be undone.
  journal();
  ++pendingEchoes_[node.id];
  writer_.set(node.id, kTargetObjectKey, nullptr, &tapName_);
}

void Router::journal() {
  if (!journalSink_) return;
  std::vector<MoveEntry> entries;
  entries.reserve(moves_.size());
  for (const auto& [subject, entry] : moves_) entries.push_back(entry);
  journalSink_(tapName_, entries);
}

}  // namespace hal::pipewire
