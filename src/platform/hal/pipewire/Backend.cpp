// SPDX-License-Identifier: GPL-3.0-or-later
// The backend's connection: construction and teardown, connecting and
// reconnecting, round trips, and the registry's events. Our nodes in the
// graph are in BackendGraph.cpp, the moves, journal and guardian in
// BackendRouting.cpp, the AudioHardware calls in BackendHal.cpp.

#include "platform/hal/pipewire/Backend.h"
#include "platform/hal/pipewire/Liveness.h"

#include <pipewire/pipewire.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/hal/pipewire/BackendPrivate.h"

namespace hal::pipewire {

namespace {

logging::Logger& log() {
  return backendLog();
}

constexpr std::uint32_t kDefaultRate = 48000;
constexpr std::uint32_t kDefaultQuantum = 1024;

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

// The PulseAudio protocol's socket the applications use: $PULSE_SERVER when it
// names a local socket, else the per-user default.
std::string pulseSocketPath() {
  if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0') {
    std::string text = server;
    if (text.rfind("unix:", 0) == 0) return text.substr(5);
    if (text.front() == '/') return text;
    return {};  // a remote server: not something we could ever capture
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  return std::string(runtime) + "/pulse/native";
}

// Whether PulseAudio itself (not PipeWire's pulse server) answers there: the
// process at the other end of the socket is named pulseaudio.
bool pulseAudioServes() {
  const std::string path = pulseSocketPath();
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  ucred peer{};
  socklen_t length = sizeof(peer);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0;
  ::close(fd);
  if (!connected) return false;
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(peer.pid) + "/comm"), name);
  return name == "pulseaudio";
}

}  // namespace

std::uint32_t Backend::soundServer() const {
  if (pulseAudioServes()) return kSoundServerForeign;
  return ready_ ? kSoundServerRunning : kSoundServerMissing;
}

struct Backend::CoreHooks {
  spa_hook core{};
};

// --- construction -----------------------------------------------------------

Backend::Backend(Options options)
    : options_(std::move(options)),
      instanceToken_(makeInstanceToken()),
      random_(std::random_device{}()),
      reconnectDelay_(options_.reconnectInitialDelay),
      trace_(std::getenv("THRUMMER_PW_TRACE") != nullptr),
      journal_(journalDirectory(options_), instanceToken_),
      router_(metadataWriter_,
              [this](const std::string& tapName, const std::vector<MoveEntry>& entries,
                     bool engaged) { return journalMoves(tapName, entries, engaged); }),
      guardianProgram_(findGuardianProgram()),
      mainThread_(std::this_thread::get_id()) {
  // The liveness page is made here, never on the data thread that beats it.
  livenessPage();
  pw_init(nullptr, nullptr);
  loop_ = pw_thread_loop_new("thrummer-pipewire", nullptr);
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  context_ =
      pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  coreHooks_ = std::make_unique<CoreHooks>();
  reconnectTimer_ = pw_loop_add_timer(loop, &Callbacks::reconnect, this);
  rebuildTimer_ = pw_loop_add_timer(loop, &Callbacks::rebuild, this);
  dropTimer_ = pw_loop_add_timer(loop, &Callbacks::drop, this);
  defaultsTimer_ = pw_loop_add_timer(loop, &Callbacks::rereadDefaults, this);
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
  pw_loop_destroy_source(loop, defaultsTimer_);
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
  // The main thread waiting for the server is the main thread at work: it
  // beats while it waits, so a slow server is never taken for a hung app
  // (only once the app beats at all: a program that never does is not watched).
  LivenessPage* page = livenessPageIfMade();
  const bool beat = std::this_thread::get_id() == mainThread_ && page != nullptr &&
                    page->mainBeats.load(std::memory_order_relaxed) != 0;
  const auto beatNanos = std::chrono::nanoseconds(kLivenessBeat).count();
  auto before = [](const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  };
  while (!done()) {
    timespec until = deadline;
    if (beat) {
      page->mainBeats.fetch_add(1, std::memory_order_relaxed);
      pw_thread_loop_get_time(loop_, &until, beatNanos);
      if (before(deadline, until)) until = deadline;
    }
    if (pw_thread_loop_timed_wait_full(loop_, &until) != 0) {
      timespec now{};
      pw_thread_loop_get_time(loop_, &now, 0);
      if (!before(now, deadline)) return done();
    }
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
  noticeTakeover();
  router_.nodeChanged(graph_, node);
  if (ready_) publish();
}

void Backend::nodeRemoved(const NodeRecord& node) {
  pw_thread_loop_signal(loop_, false);
  router_.nodeRemoved(node.id);
  checkStaleJournals();
  if (ready_) publish();
}

void Backend::clientChanged(std::uint32_t clientId) {
  pw_thread_loop_signal(loop_, false);
  noticeTakeover();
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
  guardConfiguredSink();
  if (ready_) {
    recoverJournals();
    noticeTakeover();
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
  noticeTakeover();
  if (subject == 0 && (key == kConfiguredSinkKey || key.empty())) guardConfiguredSink();
  router_.metadataChanged(graph_, subject, key);
  checkStaleJournals();
  if (subject == 0 && ready_) publish();
}

void Backend::guardConfiguredSink() {
  if (!graph_.defaults || !graph_.defaults->synced) return;
  const MetadataValue* value = graph_.defaults->value(0, kConfiguredSinkKey);
  if (!configuredSinkIsOurs(graph_)) {
    if (value != nullptr)
      userConfiguredSink_ = *value;
    else
      userConfiguredSink_.reset();
    return;
  }
  // Mixers list our tap among the outputs, so a user may pick it as the
  // default. WirePlumber does not follow (kTapSessionPriority), but it would
  // store, as the user's choice, a node that is gone at our stop, and the
  // mixers would show a choice that is not where the sound goes. The user's
  // previous choice comes back at once; processing goes on.
  if (userConfiguredSink_) {
    log().info("the default output was set to our tap (%{public}s); put back to %{public}s",
               value->value.c_str(), userConfiguredSink_->value.c_str());
    const std::string* type =
        userConfiguredSink_->type.empty() ? nullptr : &userConfiguredSink_->type;
    metadataWriter_.set(0, kConfiguredSinkKey, type, &userConfiguredSink_->value);
  } else {
    log().info("the default output was set to our tap (%{public}s); cleared, as no other was set",
               value->value.c_str());
    metadataWriter_.set(0, kConfiguredSinkKey, nullptr, nullptr);
  }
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
