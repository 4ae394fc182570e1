// SPDX-License-Identifier: GPL-3.0-or-later
// thrummer-guardian: undoes the stream moves of a Thrummer that ended
// without restoring them.
//
//   thrummer-guardian JOURNAL INSTANCE-TOKEN
//     (descriptor 3: the app's socket; 4: its liveness page, if any)
//
// Started by the app (posix_spawn) before it moves the first stream. It waits
// on descriptor 3. "release" followed by end-of-file is a normal stop:
// everything is back, nothing to do. End-of-file alone means the app ended
// in some other way (killed, crashed); an app that stops advancing its
// liveness page for kHangBound (Liveness.h: hung, stopped, held in a
// debugger) counts as ended too, and is told so on the page. Then the guardian connects to the
// sound server, puts each stream of the journal back to its own previous target (the "default"
// metadata's default device is never touched, only a configured default naming our tap is
// cleared), removes nodes of that instance still in the graph,
// deletes the journal once the server shows every stream back, and exits. A journal it cannot
// finish stays for the app's next start.

#include <pipewire/pipewire.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/hal/pipewire/GraphRules.h"
#include "platform/hal/pipewire/Liveness.h"
#include "platform/hal/pipewire/MoveJournal.h"
#include "platform/hal/pipewire/Registry.h"
#include "platform/log/Log.h"
#include "thrummer/BuildConfig.h"

namespace {

using namespace hal::pipewire;
using Clock = std::chrono::steady_clock;

constexpr int kAppFd = 3;
// How long the guardian keeps trying to reach the server: one that is
// restarting itself comes back within this; else the app's next start
// finishes the job.
constexpr std::chrono::seconds kConnectPatience{10};
// The server confirms each restore by showing the stream's new target. On a
// loaded machine that can take seconds, so the wait goes on for as long as
// confirmations keep arriving: each one grants another kConfirmQuiet. When
// none has come for that long the guardian reads the graph afresh (a round
// trip) and sends the restores still missing again — a move the app sent just
// before it ended may have landed after the first ones. It gives up only
// after kConfirmLimit from its first restore.
constexpr std::chrono::seconds kConfirmQuiet{3};
constexpr std::chrono::seconds kConfirmLimit{30};

logging::Logger& log() {
  static logging::Logger logger(thrummer::build::kAppId, "guardian");
  return logger;
}

enum class AppEnd {
  released,  // it said goodbye: everything is back
  ended,     // its end closed without a goodbye: killed, crashed
  hung,      // it stopped responding (Liveness.h)
};

// The app's liveness page on kLivenessFd, or null when it gave none.
LivenessPage* mapLivenessPage() {
  struct stat info {};
  if (::fstat(kLivenessFd, &info) != 0 || std::size_t(info.st_size) < sizeof(LivenessPage))
    return nullptr;
  void* memory =
      ::mmap(nullptr, sizeof(LivenessPage), PROT_READ | PROT_WRITE, MAP_SHARED, kLivenessFd, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<LivenessPage*>(memory);
}

// Whether the app still runs: its main thread beats, and its data path
// advances while its streams stream. Nothing counts before the first beat.
class LivenessWatch {
 public:
  explicit LivenessWatch(const LivenessPage* page) : page_(page) {}
  // How long the app has not advanced, as of now.
  std::chrono::milliseconds stalled() {
    if (page_ == nullptr) return {};
    const auto now = Clock::now();
    const std::uint64_t main = page_->mainBeats.load(std::memory_order_relaxed);
    const std::uint64_t data = page_->dataBeats.load(std::memory_order_relaxed);
    const bool running = page_->dataRunning.load(std::memory_order_relaxed) != 0;
    if (main == 0) return {};
    if (main != main_) main_ = main, mainMoved_ = now;
    // An idle graph does not run our data path at all: only a running one counts.
    if (data != data_ || !running) data_ = data, dataMoved_ = now;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now -
                                                                 std::min(mainMoved_, dataMoved_));
  }

 private:
  const LivenessPage* page_;
  std::uint64_t main_ = 0, data_ = 0;
  Clock::time_point mainMoved_ = Clock::now(), dataMoved_ = Clock::now();
};

// Waits for the app's end or its hang.
AppEnd waitForTheApp(LivenessWatch& watch) {
  std::string received;
  char buffer[64];
  for (;;) {
    pollfd app{kAppFd, POLLIN, 0};
    const int ready = ::poll(&app, 1, int(kLivenessBeat.count() / 2));
    if (ready < 0 && errno != EINTR) return AppEnd::ended;
    if (ready > 0) {
      const ssize_t n = ::read(kAppFd, buffer, sizeof(buffer));
      if (n > 0) {
        received.append(buffer, std::size_t(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return received.find("release\n") != std::string::npos ? AppEnd::released : AppEnd::ended;
    }
    if (const auto stalled = watch.stalled(); stalled >= kHangBound) {
      log().warning("Thrummer has not responded for %lld ms; putting its streams back",
                    static_cast<long long>(stalled.count()));
      return AppEnd::hung;
    }
  }
}

std::optional<JournalContents> readJournal(const std::string& path) {
  std::string problem;
  auto journal = readJournalFile(path, problem);
  if (!journal && ::access(path.c_str(), F_OK) == 0)
    log().warning("the routing journal %{public}s is left alone: %{public}s", path.c_str(),
                  problem.c_str());
  return journal;
}

struct Watcher final : RegistryObserver {
  bool metadataReady = false;
  bool changed = false;
  void nodeChanged(const NodeRecord&) override { changed = true; }
  void nodeRemoved(const NodeRecord&) override { changed = true; }
  void clientChanged(std::uint32_t) override {}
  void topologyChanged() override {}
  void metadataSynced(const std::string& name) override {
    if (name == "default") metadataReady = true;
  }
  void metadataRemoved(const std::string& name) override {
    if (name == "default") metadataReady = false;
  }
  void metadataChanged(const std::string&, std::uint32_t, std::string_view) override {
    changed = true;
  }
};

struct CoreState {
  bool broken = false;
  int lastDone = 0;
  Registry* registry = nullptr;  // completes its metadata reads on each done
};

// Waits until the server shows every stream of `journal` back (see
// kConfirmQuiet). `runUntil(done, deadline)` iterates the loop; `roundTrip()`
// waits until the server has answered everything sent so far.
template <typename RunUntil, typename RoundTrip>
bool awaitConfirmation(const GraphModel& graph, const JournalContents& journal,
                       MetadataWriter& writer, RunUntil runUntil, RoundTrip roundTrip) {
  const auto limit = Clock::now() + kConfirmLimit;
  std::size_t pending = movesStillOnTap(graph, journal);
  auto quietUntil = Clock::now() + kConfirmQuiet;
  for (;;) {
    if (pending == 0) return true;
    runUntil([&] { return movesStillOnTap(graph, journal) != pending; },
             std::min(quietUntil, limit));
    std::size_t now = movesStillOnTap(graph, journal);
    if (now == 0) return true;
    if (Clock::now() >= limit) return false;
    if (now > pending) {
      // A move of the app's landed after our restores: undo it too.
      restoreStaleJournal(graph, journal, writer);
    } else if (now == pending) {
      // Nothing for kConfirmQuiet: read the graph afresh, send what is missing again.
      if (!roundTrip()) return movesStillOnTap(graph, journal) == 0;
      now = movesStillOnTap(graph, journal);
      if (now == 0) return true;
      log().info("%zu streams of a stopped Thrummer not yet back; restoring them again", now);
      restoreStaleJournal(graph, journal, writer);
    }
    pending = now;
    quietUntil = Clock::now() + kConfirmQuiet;
  }
}

// One connection: waits for the "default" metadata, restores, confirms.
// Returns 0 when the journal is done with, 1 to try again, 2 to give up.
int undoOnce(pw_loop* loop, pw_context* context, const std::string& journalPath,
             const std::string& token, Clock::time_point giveUpAt) {
  pw_core* core = pw_context_connect(context, nullptr, 0);
  if (core == nullptr) return 1;
  CoreState state;
  spa_hook coreHook{};
  static const pw_core_events events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = [](void* data, std::uint32_t id, int seq) {
      auto& state = *static_cast<CoreState*>(data);
      if (id != PW_ID_CORE) return;
      state.lastDone = seq;
      if (state.registry != nullptr) state.registry->coreDone(seq);
    };
    e.error = [](void* data, std::uint32_t id, int, int res, const char*) {
      if (id == PW_ID_CORE && res == -EPIPE) static_cast<CoreState*>(data)->broken = true;
    };
    return e;
  }();
  pw_core_add_listener(core, &coreHook, &events, &state);
  GraphModel graph;
  Watcher watcher;
  int result = 1;
  {
    Registry registry(core, graph, watcher);
    state.registry = &registry;
    auto runUntil = [&](auto done, Clock::time_point until) {
      while (!done() && !state.broken && Clock::now() < until) pw_loop_iterate(loop, 20);
      return done();
    };
    if (runUntil([&] { return watcher.metadataReady; }, giveUpAt)) {
      std::optional<JournalContents> journal = readJournal(journalPath);
      if (!journal) {
        result = 0;  // released meanwhile, or never held anything
      } else {
        const int restored = restoreStaleJournal(graph, *journal, registry);
        // A user who made the tap the default output in a mixer just before the
        // end had it put back by the app, unless the end came first. The tap is
        // gone: WirePlumber falls back to the choice before, and the stale name
        // goes too (the app does the same at its next start).
        if (configuredSinkIsOurs(graph)) {
          registry.set(0, kConfiguredSinkKey, nullptr, nullptr);
          log().info("the default output named a tap of a stopped Thrummer; cleared");
        }
        // Whatever of that instance is still in the graph (a hung process's
        // nodes do not go by themselves).
        for (const auto& [id, node] : graph.nodes) {
          const std::string* marker = find(node.props, kMarkerKey);
          if (marker != nullptr && *marker == token) registry.destroyGlobal(id);
        }
        const bool undone = awaitConfirmation(
            graph, *journal, registry, [&](auto done, auto until) { return runUntil(done, until); },
            [&] {
              const int seq = pw_core_sync(core, PW_ID_CORE, 0);
              return runUntil([&] { return state.lastDone - seq >= 0; },
                              Clock::now() + kConfirmQuiet);
            });
        if (undone) {
          ::unlink(journalPath.c_str());
          log().info("put %d streams of a stopped Thrummer back where they were", restored);
          result = 0;
        } else {
          result = state.broken ? 1 : 2;
        }
      }
    }
    state.registry = nullptr;
  }
  spa_hook_remove(&coreHook);
  pw_core_disconnect(core);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s JOURNAL INSTANCE-TOKEN (started by Thrummer)\n", argv[0]);
    return 2;
  }
  // Nothing of the app's but its socket and standard streams: whatever else
  // it left open for us (a runner's pipe, say) is not ours to hold.
  ::close_range(kLivenessFd + 1, ~0U, 0);
  // The app's terminal is not ours: only its end of the socket counts.
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  LivenessPage* page = mapLivenessPage();
  LivenessWatch watch(page);
  const AppEnd end = waitForTheApp(watch);
  if (end == AppEnd::released) return 0;
  // Told before anything is put back: from now on the streams are ours to
  // restore, and the app, should it run again, must not move them (its
  // backend stops routing the moment it sees this).
  // A hung app keeps its end: ours stays open until we exit, so that an app
  // that runs again meanwhile sees us end only once the work is done (it
  // reaps a guardian whose end has closed, and must not cut this one short).
  if (end == AppEnd::hung)
    page->takeovers.fetch_add(1, std::memory_order_release);
  else
    ::close(kAppFd);
  const std::string journalPath = argv[1];
  const std::string token = argv[2];
  if (::access(journalPath.c_str(), F_OK) != 0) return 0;

  pw_init(nullptr, nullptr);
  pw_loop* loop = pw_loop_new(nullptr);
  pw_context* context = pw_context_new(loop, nullptr, 0);
  const auto giveUpAt = Clock::now() + kConnectPatience;
  int result = 1;
  pw_loop_enter(loop);
  while (result == 1 && Clock::now() < giveUpAt) {
    result = undoOnce(loop, context, journalPath, token, giveUpAt);
    if (result == 1) pw_loop_iterate(loop, 100);
  }
  pw_loop_leave(loop);
  if (result != 0)
    log().warning("could not put the streams of a stopped Thrummer back; its next start will");
  pw_context_destroy(context);
  pw_loop_destroy(loop);
  pw_deinit();
  return result == 0 ? 0 : 1;
}
