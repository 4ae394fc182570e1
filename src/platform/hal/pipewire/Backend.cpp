#include "platform/hal/pipewire/Backend.h"

#include <pipewire/pipewire.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>

#include "platform/log/Log.h"
#include "thrummer/BuildConfig.h"

namespace hal::pipewire {

namespace {

logging::Logger& log() {
  static logging::Logger logger(thrummer::build::kAppId, "pipewire");
  return logger;
}

constexpr std::uint32_t kInvalidId = 0xffffffffu;
constexpr std::uint32_t kDefaultRate = 48000;
constexpr std::uint32_t kDefaultQuantum = 1024;
constexpr std::chrono::milliseconds kRebuildDelay{50};
constexpr std::chrono::milliseconds kRebuildMaxDelay{2000};

std::string makeInstanceToken() {
  std::random_device device;
  std::uniform_int_distribution<std::uint32_t> distribution;
  char suffix[16];
  std::snprintf(suffix, sizeof(suffix), "%08x", distribution(device));
  return std::to_string(::getpid()) + "_" + suffix;
}

std::string journalDirectory(const Options& options) {
  if (!options.journalDirectory.empty()) return options.journalDirectory;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  return std::string(runtime) + "/thrummer";
}

timespec toTimespec(std::chrono::nanoseconds delay) {
  timespec value{};
  value.tv_sec = time_t(delay.count() / 1000000000);
  value.tv_nsec = long(delay.count() % 1000000000);
  if (value.tv_sec == 0 && value.tv_nsec == 0) value.tv_nsec = 1;  // 0 would disarm
  return value;
}

void armTimer(pw_thread_loop* loop, spa_source* timer, std::chrono::nanoseconds delay) {
  timespec value = toTimespec(delay);
  pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &value, nullptr, false);
}

}  // namespace

struct Backend::CoreHooks {
  spa_hook core{};
};

struct Backend::Tap::Hooks {
  spa_hook proxy{};
};

Backend::Tap::Tap() = default;
Backend::Tap::~Tap() = default;

struct Backend::Callbacks {
  static void coreDone(void* data, std::uint32_t id, int seq) {
    static_cast<Backend*>(data)->onCoreDone(id, seq);
  }
  static void coreError(void* data, std::uint32_t id, int seq, int res, const char* message) {
    static_cast<Backend*>(data)->onCoreError(id, seq, res, message);
  }
  static const pw_core_events& coreEvents() {
    static const pw_core_events events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = &Callbacks::coreDone;
      e.error = &Callbacks::coreError;
      return e;
    }();
    return events;
  }

  static void tapBound(void* data, std::uint32_t globalId) {
    auto& tap = *static_cast<Tap*>(data);
    tap.globalId = globalId;
    tap.owner->tapBound(tap);
  }
  static void tapRemoved(void* data) {
    auto& tap = *static_cast<Tap*>(data);
    tap.owner->tapRemoved(tap);
  }
  static void tapError(void* data, int, int res, const char* message) {
    auto& tap = *static_cast<Tap*>(data);
    log().error("tap node %{public}s: error %d (%{public}s)", tap.nodeName.c_str(), res,
                message != nullptr ? message : "");
    tap.failed = true;
    pw_thread_loop_signal(tap.owner->loop_, false);
  }
  static const pw_proxy_events& tapEvents() {
    static const pw_proxy_events events = [] {
      pw_proxy_events e{};
      e.version = PW_VERSION_PROXY_EVENTS;
      e.bound = &Callbacks::tapBound;
      e.removed = &Callbacks::tapRemoved;
      e.error = &Callbacks::tapError;
      return e;
    }();
    return events;
  }

  static void reconnect(void* data, std::uint64_t) { static_cast<Backend*>(data)->tryConnect(); }
  static void rebuild(void* data, std::uint64_t) { static_cast<Backend*>(data)->rebuild(); }
  static void drop(void* data, std::uint64_t) {
    auto& self = *static_cast<Backend*>(data);
    if (self.dropPending_) self.dropConnection("the sound server went away");
  }
};

// --- construction -----------------------------------------------------------

Backend::Backend(Options options)
    : options_(std::move(options)),
      instanceToken_(makeInstanceToken()),
      reconnectDelay_(options_.reconnectInitialDelay),
      trace_(std::getenv("THRUMMER_PW_TRACE") != nullptr),
      journal_(journalDirectory(options_), instanceToken_),
      router_(metadataWriter_,
              [this](const std::string& tapName, const std::vector<MoveEntry>& entries,
                     bool engaged) { return journalMoves(tapName, entries, engaged); }),
      guardianProgram_(findGuardianProgram()) {
  pw_init(nullptr, nullptr);
  loop_ = pw_thread_loop_new("thrummer-pipewire", nullptr);
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  context_ =
      pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  coreHooks_ = std::make_unique<CoreHooks>();
  reconnectTimer_ = pw_loop_add_timer(loop, &Callbacks::reconnect, this);
  rebuildTimer_ = pw_loop_add_timer(loop, &Callbacks::rebuild, this);
  dropTimer_ = pw_loop_add_timer(loop, &Callbacks::drop, this);
  pw_thread_loop_start(loop_);

  pw_thread_loop_lock(loop_);
  tryConnect();
  // With a daemon there, answer with the whole graph from the first read on.
  if (core_ != nullptr)
    waitUntil([this] { return ready_ || core_ == nullptr; }, options_.connectTimeout);
  pw_thread_loop_unlock(loop_);
}

Backend::~Backend() {
  pw_thread_loop_lock(loop_);
  for (auto& [id, aggregate] : aggregates_) {
    stopIo(*aggregate);
    destroyPair(*aggregate);
  }
  for (auto& [id, tap] : taps_) destroyTapNode(*tap);
  if (core_ != nullptr && ready_) roundTrip();
  retiring_.clear();
  aggregates_.clear();
  taps_.clear();
  metadataWriter_.registry = nullptr;
  registry_.reset();
  if (core_ != nullptr) {
    spa_hook_remove(&coreHooks_->core);
    pw_core_disconnect(core_);
    core_ = nullptr;
  }
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  if (guardianWatch_ != nullptr) pw_loop_destroy_source(loop, guardianWatch_);
  guardianWatch_ = nullptr;
  // Streams not yet seen back are the guardian's to finish once we are gone.
  guardian_.abandon();
  pw_loop_destroy_source(loop, reconnectTimer_);
  pw_loop_destroy_source(loop, rebuildTimer_);
  pw_loop_destroy_source(loop, dropTimer_);
  pw_thread_loop_unlock(loop_);
  pw_thread_loop_stop(loop_);
  pw_context_destroy(context_);
  pw_thread_loop_destroy(loop_);
}

// --- connection -------------------------------------------------------------

void Backend::tryConnect() {
  if (core_ != nullptr) return;
  pw_properties* props =
      pw_properties_new(PW_KEY_APP_NAME, options_.applicationName.c_str(), PW_KEY_APP_ID,
                        thrummer::build::kAppId, PW_KEY_APP_ICON_NAME, thrummer::build::kAppId,
                        std::string(kMarkerKey).c_str(), instanceToken_.c_str(), nullptr);
  core_ = pw_context_connect(context_, props, 0);
  if (core_ == nullptr) {
    scheduleReconnect();
    return;
  }
  pw_core_add_listener(core_, &coreHooks_->core, &Callbacks::coreEvents(), this);
  registry_ = std::make_unique<Registry>(core_, graph_, static_cast<RegistryObserver&>(*this));
  metadataWriter_.registry = registry_.get();
  initStage_ = 1;
  initSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
}

void Backend::scheduleReconnect() {
  armTimer(loop_, reconnectTimer_, reconnectDelay_);
  reconnectDelay_ = std::min(reconnectDelay_ * 2, options_.reconnectMaxDelay);
}

void Backend::onCoreDone(std::uint32_t id, int seq) {
  if (id != PW_ID_CORE) return;
  lastDoneSeq_ = seq;
  std::erase_if(retiring_, [seq](const Retiring& retiring) { return seq - retiring.seq >= 0; });
  if (registry_) registry_->coreDone(seq);
  if (initStage_ != 0 && seq == initSeq_) {
    if (initStage_ == 1) {
      // Every global is known and bound; one more round trip brings their info.
      initStage_ = 2;
      initSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
    } else {
      initStage_ = 0;
      becomeReady();
    }
  }
  pw_thread_loop_signal(loop_, false);
}

void Backend::onCoreError(std::uint32_t id, int /*seq*/, int res, const char* message) {
  if (id == PW_ID_CORE && res == -EPIPE) {
    // Not from inside the core's own callback: the drop destroys the core.
    dropPending_ = true;
    armTimer(loop_, dropTimer_, std::chrono::nanoseconds(1));
  } else if (id == PW_ID_CORE && res != -ENOENT) {
    // (-ENOENT: a proxy destroyed after the server had already removed its object.)
    log().error("sound server error %d: %{public}s", res, message != nullptr ? message : "");
  }
  pw_thread_loop_signal(loop_, false);
}

void Backend::becomeReady() {
  ready_ = true;
  reconnectDelay_ = options_.reconnectInitialDelay;
  recoverJournals();
  publish();
  scheduleRebuild(std::chrono::milliseconds(0));
}

void Backend::dropConnection(const char* reason) {
  dropPending_ = false;
  if (core_ == nullptr) return;
  log().warning("disconnected: %{public}s; reconnecting", reason);
  // The metadata went with the server, and so did our moves.
  router_.forgetMoves();
  dropGraphObjects();
  retiring_.clear();  // nothing more will come from this server
  metadataWriter_.registry = nullptr;
  registry_.reset();
  spa_hook_remove(&coreHooks_->core);
  pw_core_disconnect(core_);
  core_ = nullptr;
  ready_ = false;
  initStage_ = 0;
  graph_.clear();
  deviceIdBySerial_.clear();
  deviceSerialById_.clear();
  processIdByPid_.clear();
  pidByProcessId_.clear();
  publish();
  reconnectDelay_ = options_.reconnectInitialDelay;
  scheduleReconnect();
  pw_thread_loop_signal(loop_, false);
}

bool Backend::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  timespec deadline{};
  pw_thread_loop_get_time(loop_, &deadline,
                          std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
  while (!done()) {
    if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) return done();
  }
  return true;
}

bool Backend::roundTrip() {
  if (core_ == nullptr) return false;
  const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
  pw_core* core = core_;
  return waitUntil([&] { return core_ != core || lastDoneSeq_ - seq >= 0; },
                   options_.operationTimeout) &&
         core_ == core;
}

// --- registry events --------------------------------------------------------

// Every graph event wakes the calls that wait for the server.

void Backend::nodeChanged(const NodeRecord& node) {
  pw_thread_loop_signal(loop_, false);
  router_.nodeChanged(graph_, node);
  if (ready_) publish();
}

void Backend::nodeRemoved(const NodeRecord& node) {
  pw_thread_loop_signal(loop_, false);
  router_.nodeRemoved(node.id);
  checkStaleJournals();
  for (auto& [id, tap] : taps_)
    if (tap->globalId == node.id && tap->proxy != nullptr) tapRemoved(*tap);
  if (ready_) publish();
}

void Backend::clientChanged(std::uint32_t clientId) {
  pw_thread_loop_signal(loop_, false);
  router_.clientChanged(graph_, clientId);
}

void Backend::topologyChanged() {
  pw_thread_loop_signal(loop_, false);
  if (!ready_) return;
  publish();
  // Our links may be what a rebuilt pair was waiting for.
  updateRouting();
}

void Backend::metadataSynced(const std::string& name) {
  pw_thread_loop_signal(loop_, false);
  if (name != "default") return;
  if (ready_) {
    recoverJournals();
    router_.reconsiderAll(graph_);
    publish();
  }
  // A new session manager: now our nodes can be set up by it.
  scheduleRebuild(std::chrono::milliseconds(0));
}

void Backend::metadataRemoved(const std::string& name) {
  pw_thread_loop_signal(loop_, false);
  if (name != "default") return;
  // The session manager went away (or restarts). Nodes of ours that outlive it
  // are never activated by its successor, so they go now and are made anew
  // once a new "default" metadata shows the session manager is back.
  log().warning("session manager gone; dropping our nodes until it is back");
  router_.forgetMoves();
  dropGraphObjects();
  if (ready_) publish();
}

void Backend::metadataChanged(const std::string& name, std::uint32_t subject,
                              std::string_view key) {
  pw_thread_loop_signal(loop_, false);
  if (name != "default") return;
  router_.metadataChanged(graph_, subject, key);
  checkStaleJournals();
  if (subject == 0 && ready_) publish();
}

// --- graph objects ----------------------------------------------------------

bool Backend::createTapNode(Tap& tap) {
  if (core_ == nullptr) return false;
  ++tap.generation;
  const std::string suffix =
      instanceToken_ + "_" + std::to_string(tap.id) + "_" + std::to_string(tap.generation);
  tap.nameSuffix = freeNameSuffix(tap);
  tap.nodeName = std::string(kTapNodeName) + tap.nameSuffix;
  tap.linkGroup = "thrummer_link_" + suffix;
  tap.globalId = kInvalidId;
  tap.failed = false;
  std::string position = "[";
  for (const auto& name : tap.positions) position += " " + name;
  position += " ]";
  const std::string rate = std::to_string(tap.rate);
  pw_properties* props = pw_properties_new(
      PW_KEY_FACTORY_NAME, "support.null-audio-sink", PW_KEY_NODE_NAME, tap.nodeName.c_str(),
      PW_KEY_NODE_DESCRIPTION, tap.name.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Sink/Virtual",
      PW_KEY_OBJECT_LINGER, "false", PW_KEY_NODE_VIRTUAL, "true", PW_KEY_NODE_LINK_GROUP,
      tap.linkGroup.c_str(), PW_KEY_PRIORITY_SESSION, "0", "audio.position", position.c_str(),
      PW_KEY_AUDIO_RATE, rate.c_str(), "monitor.channel-volumes", "false", "thrummer.tap", "true",
      PW_KEY_APP_NAME, options_.applicationName.c_str(), PW_KEY_APP_ID, thrummer::build::kAppId,
      PW_KEY_APP_ICON_NAME, thrummer::build::kAppId, std::string(kMarkerKey).c_str(),
      instanceToken_.c_str(),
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

bool Backend::updateRouting() {
  // Streams are moved only while our IO reads the tap, and only once an
  // earlier run's moves are seen undone (else its dead tap's name could be
  // all that is left of a stream's own target).
  if (!staleJournals_.empty()) return true;
  for (auto& [id, candidate] : aggregates_) {
    if (candidate->startedProc == 0 || !pairLinked(*candidate)) continue;
    if (engagedAggregate_ == id) return true;
    Tap* source = tap(candidate->tapId);
    if (source == nullptr || source->proxy == nullptr) continue;
    if (!router_.engage(graph_, source->nodeName, source->excludedPids)) return false;
    engagedAggregate_ = id;
    if (trace_)
      log().info("engaged %{public}s: %zu moves, metadata %d", source->nodeName.c_str(),
                 router_.moves().size(), int(bool(graph_.defaults)));
    return true;
  }
  return true;
}

bool Backend::pairLinked(const Aggregate& aggregate) const {
  if (!aggregate.pair || !aggregate.pair->ready()) return false;
  auto source = taps_.find(aggregate.tapId);
  const NodeRecord* capture = graph_.nodeNamed(aggregate.pair->config().captureName);
  const NodeRecord* playback = graph_.nodeNamed(aggregate.pair->config().playbackName);
  return source != taps_.end() && source->second->globalId != kInvalidId && capture != nullptr &&
         playback != nullptr && graph_.linked(source->second->globalId, capture->id) &&
         graph_.linked(playback->id, 0);
}

void Backend::stopIo(Aggregate& aggregate) {
  if (aggregate.startedProc == 0) return;
  aggregate.startedProc = 0;
  if (engagedAggregate_ == aggregate.id) {
    // Back to their devices while our IO still carries them, so nothing is
    // lost; the journal goes once the server shows every stream back.
    router_.disengage(graph_);
    engagedAggregate_ = 0;
    pw_core* core = core_;
    waitUntil([&] { return router_.restoring().empty() || core_ != core; },
              options_.operationTimeout);
  }
  detachBlock(aggregate.shared);
}

void Backend::recoverJournals() {
  if (!ready_ || !graph_.defaults || !graph_.defaults->synced) return;
  staleJournals_.clear();
  for (auto& found : journal_.others()) {
    // A live instance's journal is its own business.
    if (writerAlive(found.contents)) continue;
    const int restored = restoreStaleJournal(graph_, found.contents, metadataWriter_);
    log().warning("undoing %d stream moves of an earlier run (%{public}s)", restored,
                  found.path.c_str());
    staleJournals_.push_back(std::move(found));
  }
  checkStaleJournals();
}

void Backend::checkStaleJournals() {
  if (staleJournals_.empty() || !graph_.defaults || !graph_.defaults->synced) return;
  const std::size_t before = staleJournals_.size();
  std::erase_if(staleJournals_, [this](const MoveJournal::Found& found) {
    if (!journalUndone(graph_, found.contents)) return false;
    ::unlink(found.path.c_str());
    return true;
  });
  if (staleJournals_.size() != before && staleJournals_.empty()) {
    pw_thread_loop_signal(loop_, false);
    updateRouting();
  }
}

bool Backend::journalMoves(const std::string& tapName, const std::vector<MoveEntry>& entries,
                           bool engaged) {
  if (entries.empty() && !engaged) {
    // Every stream is seen back: nothing left to guard.
    journal_.remove();
    stopGuardian(true);
    return true;
  }
  // The guardian first: if we die before the journal is on disk it finds
  // none and has nothing to do; once it is, the guardian is there to undo it.
  startGuardian();
  if (!journal_.write(tapName, entries)) {
    if (journal_.error() != journalError_)
      log().warning("cannot write the routing journal (%{public}s); no stream is moved",
                    journal_.error().c_str());
    journalError_ = journal_.error();
    if (entries.empty()) stopGuardian(true);
    return false;
  }
  journalError_.clear();
  return true;
}

void Backend::startGuardian() {
  if (guardian_.running()) return;
  if (!guardian_.start(guardianProgram_, journal_.path(), instanceToken_)) {
    log().warning(
        "no routing guardian (%{public}s); moves of a crashed run are undone at its "
        "next start",
        guardian_.error().c_str());
    return;
  }
  guardianWatch_ = pw_loop_add_io(
      pw_thread_loop_get_loop(loop_), guardian_.fd(), SPA_IO_IN | SPA_IO_HUP | SPA_IO_ERR, false,
      [](void* data, int, std::uint32_t) { static_cast<Backend*>(data)->guardianEnded(); }, this);
}

void Backend::stopGuardian(bool release) {
  if (guardianWatch_ != nullptr)
    pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), guardianWatch_);
  guardianWatch_ = nullptr;
  if (release)
    guardian_.release();
  else
    guardian_.reap();
}

void Backend::guardianEnded() {
  // Only a guardian that was killed closes its end while we run.
  log().info("the routing guardian %d ended; starting another", int(guardian_.pid()));
  stopGuardian(false);
  if (router_.engaged() || !router_.restoring().empty()) startGuardian();
}

std::string Backend::freeNameSuffix(const Tap& tap) const {
  auto taken = [&](const std::string& suffix) {
    for (std::string_view base : {kTapNodeName, kCaptureNodeName, kOutputNodeName}) {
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

// --- lookups ----------------------------------------------------------------

Backend::Tap* Backend::tap(AudioObjectID id) {
  auto it = taps_.find(id);
  return it == taps_.end() ? nullptr : it->second.get();
}

Backend::Aggregate* Backend::aggregate(AudioObjectID id) {
  auto it = aggregates_.find(id);
  return it == aggregates_.end() ? nullptr : it->second.get();
}

std::uint32_t Backend::graphRate() const {
  return sampleRate(graph_, kDefaultRate);
}

std::uint32_t Backend::configuredQuantum() const {
  return bufferFrameSize(graph_, options_.maxFramesPerCycle, kDefaultQuantum);
}

}  // namespace hal::pipewire
