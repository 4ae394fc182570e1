// SPDX-License-Identifier: GPL-3.0-or-later
// The backend's own nodes in the graph: the tap node and the stream pairs,
// their names, and making them anew after the server or the session
// manager went away.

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

Backend::Tap::Tap() = default;
Backend::Tap::~Tap() = default;

bool Backend::createTapNode(Tap& tap) {
  if (core_ == nullptr) return false;
  ++tap.generation;
  const std::string suffix =
      instanceToken_ + "_" + std::to_string(tap.id) + "_" + std::to_string(tap.generation);
  tap.nameSuffix = freeNameSuffix(tap);
  tap.nodeName = freshTapName();
  tap.linkGroup = "thrummer_link_" + suffix;
  tap.globalId = kInvalidId;
  tap.failed = false;
  std::string position = "[";
  for (const auto& name : tap.positions) position += " " + name;
  position += " ]";
  const std::string rate = std::to_string(tap.rate);
  tap.description = tapDescription(tap.name, tap.outputName);
  const std::string priority = std::to_string(kTapSessionPriority);
  // An "Audio/Sink" (not "Audio/Sink/Virtual") because that is all that
  // pipewire-pulse lists: with it, mixers show the applications we took on
  // "Thrummer → <output>" instead of on no device. The same class makes it a
  // candidate for the default output, which the lowest priority, a name
  // never used twice and our watch on the configured default keep it from
  // becoming.
  pw_properties* props = pw_properties_new(
      PW_KEY_FACTORY_NAME, "support.null-audio-sink", PW_KEY_NODE_NAME, tap.nodeName.c_str(),
      PW_KEY_NODE_DESCRIPTION, tap.description.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Sink",
      PW_KEY_OBJECT_LINGER, "false", PW_KEY_NODE_VIRTUAL, "true", PW_KEY_NODE_LINK_GROUP,
      tap.linkGroup.c_str(), PW_KEY_PRIORITY_SESSION, priority.c_str(), "audio.position",
      position.c_str(), PW_KEY_AUDIO_RATE, rate.c_str(), "monitor.channel-volumes", "false",
      "thrummer.tap", "true", PW_KEY_APP_NAME, options_.applicationName.c_str(), PW_KEY_APP_ID,
      thrummer::build::kAppId, PW_KEY_APP_ICON_NAME, thrummer::build::kAppId,
      std::string(kMarkerKey).c_str(), instanceToken_.c_str(),
      // Nothing of a tap that lives for one run is worth remembering.
      "state.restore-props", "false", "state.restore-target", "false",
      // Our tap comes and goes with every run; WirePlumber 0.4.13 crashes when a
      // node is destroyed within its idle timer, so it must never start one.
      "session.suspend-timeout-seconds", "0", nullptr);
  tap.proxy = static_cast<pw_proxy*>(pw_core_create_object(core_, "adapter", PW_TYPE_INTERFACE_Node,
                                                           PW_VERSION_NODE, &props->dict, 0));
  pw_properties_free(props);
  if (tap.proxy == nullptr) return false;
  if (!tap.hooks) tap.hooks = std::make_unique<Tap::Hooks>();
  tap.owner = this;
  pw_proxy_add_listener(tap.proxy, &tap.hooks->proxy, &Callbacks::tapEvents(), &tap);
  return true;
}

void Backend::destroyTapNode(Tap& tap) {
  if (tap.proxy == nullptr) return;
  spa_hook_remove(&tap.hooks->proxy);
  // Owned by our client and not lingering: destroying the proxy removes the node.
  pw_proxy_destroy(tap.proxy);
  tap.proxy = nullptr;
  tap.globalId = kInvalidId;
}

bool Backend::createPair(Aggregate& aggregate) {
  Tap* source = tap(aggregate.tapId);
  if (core_ == nullptr || source == nullptr || source->proxy == nullptr ||
      source->globalId == kInvalidId)
    return false;
  ++aggregate.generation;
  const std::string suffix = instanceToken_ + "_" + std::to_string(aggregate.id) + "_" +
                             std::to_string(aggregate.generation);
  StreamPair::Config config;
  config.applicationName = options_.applicationName;
  config.applicationId = thrummer::build::kAppId;
  config.captureName = std::string(kCaptureNodeName) + source->nameSuffix;
  config.playbackName = std::string(kOutputNodeName) + source->nameSuffix;
  config.tapNodeName = source->nodeName;
  config.deviceNodeName = aggregate.outputUID;
  config.group = "thrummer_group_" + suffix;
  config.linkGroup = source->linkGroup;
  config.markerValue = instanceToken_;
  config.rate = graphRate();
  config.inPositions = source->positions;
  std::uint32_t channels = aggregate.outputChannels;
  Properties none;
  const NodeRecord* device = graph_.nodeNamed(aggregate.outputUID);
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
  for (auto& [id, tap] : taps_) destroyTapNode(*tap);
}

void Backend::scheduleRebuild(std::chrono::milliseconds delay) {
  armTimer(loop_, rebuildTimer_, delay);
}

void Backend::rebuild() {
  if (!ready_ || core_ == nullptr || !graph_.defaults || !graph_.defaults->synced) return;
  bool waiting = false;
  for (auto& [id, tap] : taps_) {
    if (tap->proxy == nullptr) {
      log().warning("rebuilding tap %u", unsigned(id));
      createTapNode(*tap);
      waiting = true;  // its pairs follow once it is bound (tapBound)
    } else if (tap->globalId == kInvalidId) {
      waiting = true;
    }
  }
  bool failed = false;
  for (auto& [id, aggregate] : aggregates_) {
    if (aggregate->pair && aggregate->pair->failed()) {
      log().warning("stream pair of device %u failed; rebuilding", unsigned(id));
      destroyPair(*aggregate);
      failed = true;
    }
    if (aggregate->pair) continue;
    Tap* source = tap(aggregate->tapId);
    if (source == nullptr || source->globalId == kInvalidId) continue;
    if (!createPair(*aggregate)) failed = true;
  }
  if (failed) {
    ++rebuildFailures_;
    auto delay = kRebuildDelay * (1 << std::min(rebuildFailures_, 6));
    scheduleRebuild(std::min(delay, kRebuildMaxDelay));
  } else if (!waiting) {
    rebuildFailures_ = 0;
  }
}

void Backend::tapBound(Tap& /*tap*/) {
  pw_thread_loop_signal(loop_, false);
  // Aggregates waiting for this tap (after a rebuild) can now be made.
  scheduleRebuild(std::chrono::milliseconds(0));
}

void Backend::tapRemoved(Tap& tap) {
  if (tap.proxy == nullptr) return;
  log().warning("tap node %{public}s went away", tap.nodeName.c_str());
  for (auto& [id, aggregate] : aggregates_)
    if (aggregate->tapId == tap.id) destroyPair(*aggregate);
  destroyTapNode(tap);
  tap.failed = true;
  pw_thread_loop_signal(loop_, false);
  scheduleRebuild(kRebuildDelay);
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
  auto source = taps_.find(aggregate.tapId);
  // By id: a replaced pair of the same names may still be in the graph.
  const NodeRecord* capture = graph_.node(aggregate.pair->captureNodeId());
  const NodeRecord* playback = graph_.node(aggregate.pair->playbackNodeId());
  return source != taps_.end() && source->second->globalId != kInvalidId && capture != nullptr &&
         playback != nullptr && graph_.linked(source->second->globalId, capture->id) &&
         graph_.linked(playback->id, 0);
}

std::string Backend::freshTapName() {
  std::uniform_int_distribution<std::uint64_t> draw(1, 999'999'999'999'999);
  for (;;) {
    std::string name = tapNodeName(draw(random_));
    if (graph_.nodeNamed(name) == nullptr) return name;
  }
}

std::string Backend::freeNameSuffix(const Tap& tap) const {
  auto taken = [&](const std::string& suffix) {
    for (std::string_view base : {kCaptureNodeName, kOutputNodeName}) {
      const std::string name = std::string(base) + suffix;
      if (graph_.nodeNamed(name) != nullptr) return true;
      for (const auto& [id, other] : taps_)
        if (other.get() != &tap && other->proxy != nullptr && other->nodeName == name) return true;
    }
    return false;
  };
  if (!taken("")) return {};
  for (int n = 2;; ++n)
    if (const std::string suffix = "." + std::to_string(n); !taken(suffix)) return suffix;
}

}  // namespace hal::pipewire
