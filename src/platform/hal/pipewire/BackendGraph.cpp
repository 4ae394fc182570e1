// SPDX-License-Identifier: GPL-3.0-or-later
// The backend's own nodes in the graph: the stream pairs (whose capture
// stream is the tap), their names, and making them anew after the server or
// the session manager went away.

#include <pipewire/pipewire.h>

#include <algorithm>

#include "platform/hal/pipewire/Backend.h"
#include "platform/hal/pipewire/BackendPrivate.h"

namespace hal::pipewire {

namespace {

logging::Logger& log() {
  return backendLog();
}

}  // namespace

bool Backend::createPair(Aggregate& aggregate) {
  Tap* source = tap(aggregate.tapId);
  if (core_ == nullptr || source == nullptr) return false;
  ++aggregate.generation;
  const std::string suffix = instanceToken_ + "_" + std::to_string(aggregate.id) + "_" +
                             std::to_string(aggregate.generation);
  // The tap is named afresh for every node (see tapNodeName); streams are
  // moved to it only once it is linked, so none targets an earlier one.
  // Mixers list it by the output it plays to ("Thrummer → Speakers").
  const NodeRecord* device = graph_.nodeNamed(aggregate.outputUID);
  source->nameSuffix = freeNameSuffix(aggregate);
  source->nodeName = freshTapName();
  source->description =
      tapDescription(source->name, device != nullptr ? displayName(device->props) : "");
  StreamPair::Config config;
  config.applicationName = options_.applicationName;
  config.applicationId = thrummer::build::kAppId;
  config.tapName = source->nodeName;
  config.tapDescription = source->description;
  config.playbackName = std::string(kOutputNodeName) + source->nameSuffix;
  config.deviceNodeName = aggregate.outputUID;
  config.group = "thrummer_group_" + suffix;
  config.linkGroup = "thrummer_link_" + suffix;
  config.markerValue = instanceToken_;
  config.rate = graphRate();
  config.inPositions = source->positions;
  std::uint32_t channels = aggregate.outputChannels;
  Properties none;
  config.outPositions = outputPositions(device != nullptr ? device->props : none, channels);
  config.latencyFrames = options_.nodeLatencyFrames;
  config.maxFrames = options_.maxFramesPerCycle;
  const AudioObjectID id = aggregate.id;
  aggregate.pair = std::make_unique<StreamPair>(core_, std::move(config), aggregate.shared,
                                                [this, id] { pairChanged(id); });
  if (!aggregate.pair->connect()) {
    aggregate.pair.reset();
    return false;
  }
  return true;
}

void Backend::destroyPair(Aggregate& aggregate) {
  if (!aggregate.pair) return;
  if (engagedAggregate_ == aggregate.id) {
    router_.disengage(graph_);
    engagedAggregate_ = 0;
  }
  retirePair(aggregate);
}

void Backend::retirePair(Aggregate& aggregate) {
  // libpipewire 0.3.65 leaks the descriptors carried by messages that reach
  // a proxy we have already destroyed (fixed upstream in 0.3.72). The server
  // sends our stream nodes new activations, each with an eventfd, whenever
  // the graph around them changes, which is exactly when pairs are replaced
  // (a device or the session manager went away). So a pair is made inactive
  // first and destroyed only once a round trip shows that what the server
  // sent it before has reached it while it was still alive.
  if (!aggregate.pair) return;
  if (core_ == nullptr) {
    aggregate.pair.reset();
    return;
  }
  aggregate.pair->deactivate();
  retiring_.push_back(
      Retiring{pw_core_sync(core_, PW_ID_CORE, 0), aggregate.id, std::move(aggregate.pair)});
}

void Backend::dropGraphObjects() {
  if (engagedAggregate_ != 0) {
    router_.disengage(graph_);
    engagedAggregate_ = 0;
  }
  for (auto& [id, aggregate] : aggregates_) retirePair(*aggregate);
}

void Backend::scheduleRebuild(std::chrono::milliseconds delay) {
  armTimer(loop_, rebuildTimer_, delay);
}

void Backend::rebuild() {
  if (!ready_ || core_ == nullptr || !graph_.defaults || !graph_.defaults->synced) return;
  bool failed = false;
  for (auto& [id, aggregate] : aggregates_) {
    if (aggregate->pair && aggregate->pair->failed()) {
      log().warning("stream pair of device %u failed; rebuilding", unsigned(id));
      destroyPair(*aggregate);
      failed = true;
    }
    if (aggregate->pair || tap(aggregate->tapId) == nullptr) continue;
    if (!createPair(*aggregate)) failed = true;
  }
  if (failed) {
    ++rebuildFailures_;
    auto delay = kRebuildDelay * (1 << std::min(rebuildFailures_, 6));
    scheduleRebuild(std::min(delay, kRebuildMaxDelay));
  } else {
    rebuildFailures_ = 0;
  }
}

void Backend::pairChanged(AudioObjectID aggregateId) {
  pw_thread_loop_signal(loop_, false);
  Aggregate* changed = aggregate(aggregateId);
  if (changed == nullptr || !changed->pair) return;
  if (trace_)
    log().info("pair %u: capture %d playback %d in %d out %d", unsigned(aggregateId),
               int(changed->pair->captureState()), int(changed->pair->playbackState()),
               int(bool(changed->pair->inputFormat())), int(bool(changed->pair->outputFormat())));
  if (aggregateId == engagedAggregate_) updateDataRunning();
  if (changed->pair->inputFormat()) changed->inputFormat = changed->pair->inputFormat();
  if (changed->pair->outputFormat()) changed->outputFormat = changed->pair->outputFormat();
  if (changed->pair->failed()) {
    // Apps go back to their own devices while we are not reading the tap;
    // the pair is replaced outside its own callback.
    if (engagedAggregate_ == aggregateId) {
      router_.disengage(graph_);
      engagedAggregate_ = 0;
    }
    scheduleRebuild(kRebuildDelay);
    return;
  }
  updateRouting();
}

bool Backend::pairLinked(const Aggregate& aggregate) const {
  if (!aggregate.pair || !aggregate.pair->ready()) return false;
  // By id: a replaced pair of the same names may still be in the graph. The
  // tap takes streams once the session manager has given it its ports.
  const NodeRecord* capture = graph_.node(aggregate.pair->captureNodeId());
  const NodeRecord* playback = graph_.node(aggregate.pair->playbackNodeId());
  return capture != nullptr && playback != nullptr && graph_.inputPortCount(capture->id) > 0 &&
         graph_.linked(playback->id, 0);
}

std::string Backend::freshTapName() {
  std::uniform_int_distribution<std::uint64_t> draw(1, 999'999'999'999'999);
  for (;;) {
    std::string name = tapNodeName(draw(random_));
    if (graph_.nodeNamed(name) == nullptr) return name;
  }
}

std::string Backend::freeNameSuffix(const Aggregate& aggregate) const {
  auto taken = [&](const std::string& suffix) {
    const std::string name = std::string(kOutputNodeName) + suffix;
    // Our own retired pairs' nodes, on their way out, do not count.
    for (const auto& [id, node] : graph_.nodes) {
      const std::string* nodeName = find(node.props, "node.name");
      const std::string* marker = find(node.props, kMarkerKey);
      if (nodeName != nullptr && *nodeName == name &&
          (marker == nullptr || *marker != instanceToken_))
        return true;
    }
    for (const auto& [id, other] : aggregates_)
      if (other.get() != &aggregate && other->pair && other->pair->config().playbackName == name)
        return true;
    return false;
  };
  if (!taken("")) return {};
  for (int n = 2;; ++n)
    if (const std::string suffix = "." + std::to_string(n); !taken(suffix)) return suffix;
}

}  // namespace hal::pipewire
