// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/support/KillRounds.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace itest {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTap = "thrummer.tap";
// These are the node.name values of the five players and the keys looked up in links().
// restoreSent also takes the size of this list as the number of tap targets to expect, so a stream
// added here needs a player and an expected_ entry in the constructor.
const std::vector<std::string> kStreams = {"s1", "s2", "h_prop", "h_name", "h_mixer"};

// stream -> the nodes its output ports are linked to, from one pw-link call.
std::map<std::string, std::set<std::string>> links() {
  // A stream without any link gets no entry here, so callers treat a missing key as "not placed"
  // rather than as an empty set.
  std::map<std::string, std::set<std::string>> peers;
  std::istringstream output(itest::run("pw-link -l 2>/dev/null").output);
  std::string line, node;
  while (std::getline(output, line)) {
    if (line.empty()) continue;
    // An unindented line names a port and the indented lines below it list that port's links.
    // "s1:output_FL" followed by "  |-> speakers:playback_FL" yields s1 -> {speakers}; the right
    // channel adds the same name again, which the set absorbs.
    if (line[0] != ' ') {
      node = line.substr(0, line.find(':'));
      continue;
    }
    // Only outgoing links count; lines that show a link from the input side lack this arrow. The 4
    // skips the arrow and the space after it.
    const std::size_t arrow = line.find("|->");
    if (arrow == std::string::npos) continue;
    std::string peer = line.substr(arrow + 4);
    peers[node].insert(peer.substr(0, peer.find(':')));
  }
  return peers;
}

// The PID of a process the session started (pw-session records each), or 0.
pid_t sessionProcess(const std::string& name) {
  // An unset variable, a missing record and an unreadable number all end as 0. Callers must test
  // for that before kill(), where 0 would address the caller's own process group.
  const char* session = std::getenv("PW_SESSION_DIR");
  if (session == nullptr) return 0;
  std::ifstream record(std::string(session) + "/pids/" + name);
  long pid = 0;
  record >> pid;
  return pid_t(pid);
}

bool journalPresent() {
  std::error_code error;
  // With the error_code overload a directory that does not exist gives an empty range, so it
  // counts as no journal instead of throwing.
  for (const auto& entry :
       std::filesystem::directory_iterator(runtimeDirectory() + "/thrummer", error))
    if (entry.path().extension() == ".json") return true;
  return false;
}

// The program owns its bus name once it is up.
bool instanceUp() {
  return itest::run(
             "dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus "
             "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
             "string:org.thrummer.Thrummer1 2>/dev/null")
             .output.find("true") != std::string::npos;
}

int tapTargets() {
  int count = 0;
  // The match has no closing quote, so a value that merely begins with the tap's name counts too.
  for (const auto& line : defaultMetadata())
    if (line.find(std::string("value:'") + kTap) != std::string::npos) ++count;
  return count;
}

}  // namespace

const char* name(KillMoment moment) {
  switch (moment) {
    case KillMoment::idle:
      return "idle";
    case KillMoment::duringStart:
      return "during start";
    case KillMoment::running:
      return "running";
    case KillMoment::duringStop:
      return "during stop";
    case KillMoment::restoreSent:
      return "the instant the restore shows";
    case KillMoment::guardianFirst:
      return "guardian killed first";
    case KillMoment::hangUp:
      return "SIGHUP";
    case KillMoment::brokenPipe:
      return "SIGPIPE";
    case KillMoment::startDelay:
      return "after a delay from launch";
  }
  return "?";
}

// Scans /proc for processes whose parent is `parent` and whose command name starts with `name`.
// The process state is read only to get past it, so a killed child still counts until its parent
// has reaped it.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* item = ::readdir(proc)) {
    // atoi gives 0 for entries such as "self", which the next line skips.
    const pid_t pid = pid_t(std::atoi(item->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain spaces or parentheses, hence
    // the first opening and the last closing one. From "1234 (thrummer-guardi) S 1200 ..." this
    // takes "thrummer-guardi", then state S and parent 1200. A process that ended since readdir()
    // leaves the text empty and is skipped.
    const std::size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // The kernel keeps only 15 characters of a command name, so "thrummer-guardian" has to be
    // looked up as "thrummer-guardi".
    if (ppid == parent && comm.rfind(name.substr(0, 15), 0) == 0) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

// Builds the baseline that each round is compared with: two streams on the speakers and three on
// the headphones, each of the three sent there in a different way. On failure it returns early
// with the reason in problem_, before ready_ is set.
FiveStreams::FiveStreams(const std::string& program) : program_(program) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string tone = writeTone(dir_.path(), 440, 0.1, 90);
  players_.push_back(playTone(tone, "s1", "node.name=s1"));
  players_.push_back(playTone(tone, "s2", "node.name=s2"));
  players_.push_back(Child({"pw-play", "--target", "headphones", "-P",
                            "{ application.name=h_prop node.name=h_prop }", tone}));
  players_.push_back(playTone(tone, "h_name", "node.name=h_name"));
  players_.push_back(playTone(tone, "h_mixer", "node.name=h_mixer"));
  expected_ = {{"s1", "speakers"},
               {"s2", "speakers"},
               {"h_prop", "headphones"},
               {"h_name", "headphones"},
               {"h_mixer", "headphones"}};
  // The nodes must exist before their metadata can be set: the value() calls below throw when a
  // lookup finds nothing.
  for (const auto& stream : kStreams) {
    if (!waitFor([&] { return nodeId("node.name", stream).has_value(); }, 5s)) {
      problem_ = "no node " + stream;
      return;
    }
  }
  const std::uint32_t headphones = nodeId("node.name", "headphones").value();
  const std::string serial = nodeProperty(headphones, "object.serial").value_or("0");
  // h_prop got its target on the command line; h_name gets it as a name in the metadata, and
  // h_mixer as a node id and an object serial under two separate keys.
  setMetadata(nodeId("node.name", "h_name").value(), "target.object", "headphones");
  const std::uint32_t mixer = nodeId("node.name", "h_mixer").value();
  setMetadata(mixer, "target.node", std::to_string(headphones), "Spa:Id");
  setMetadata(mixer, "target.object", serial, "Spa:Id");
  if (!waitFor([&] { return restoredPlacement(); }, 8s)) {
    problem_ = "the streams never played where they should:";
    for (const auto& line : placement()) problem_ += "\n  " + line;
    return;
  }
  // The session manager adds entries of its own; wait until they settle.
  std::vector<std::string> previous;
  // Settled means that two successive readings are equal, with at least 200 ms between them after
  // a change. The result is ignored: on a timeout the latest reading becomes the baseline.
  waitFor(
      [&] {
        auto now = defaultMetadata();
        const bool same = now == previous;
        previous = std::move(now);
        if (!same) std::this_thread::sleep_for(200ms);
        return same;
      },
      5s);
  metadataBefore_ = previous;
  ready_ = true;
}

FiveStreams::~FiveStreams() = default;

// Strict mode wants the expected sink as the only peer. With extraLinksAllowed, h_name linked to
// both headphones and speakers still passes, but a stream without its own sink fails in either
// mode.
bool FiveStreams::restoredPlacement(bool extraLinksAllowed) const {
  const auto peers = links();
  for (const auto& [stream, sink] : expected_) {
    auto it = peers.find(stream);
    if (it == peers.end()) return false;
    if (extraLinksAllowed ? it->second.count(sink) == 0 : it->second != std::set<std::string>{sink})
      return false;
  }
  return true;
}

// Extra links are the only thing the flag forgives; metadata must equal the baseline and the
// journal must be gone in both modes.
bool FiveStreams::restored(bool extraLinksAllowed) const {
  return restoredPlacement(extraLinksAllowed) && defaultMetadata() == metadataBefore_ &&
         !journalPresent();
}

// One peer with the prefix is enough for each stream; further links elsewhere do not matter.
bool FiveStreams::allIn(const std::string& nodePrefix) const {
  const auto peers = links();
  for (const auto& stream : kStreams) {
    auto it = peers.find(stream);
    if (it == peers.end()) return false;
    bool in = false;
    for (const auto& peer : it->second) in = in || peer.rfind(nodePrefix, 0) == 0;
    if (!in) return false;
  }
  return true;
}

std::vector<std::string> FiveStreams::placement() const {
  std::vector<std::string> lines;
  const auto peers = links();
  for (const auto& stream : kStreams) {
    std::string line = stream + " ->";
    if (auto it = peers.find(stream); it != peers.end())
      for (const auto& peer : it->second) line += " " + peer;
    lines.push_back(line);
  }
  for (const auto& line : defaultMetadata()) lines.push_back(line);
  if (journalPresent()) lines.push_back("a journal is left");
  return lines;
}

// Starts the program, brings it to the chosen moment, signals it, collects its exit and then polls
// until routing, metadata and journal are as before. The signal is sent even when the moment was
// not reached, so that the program is ended before app.wait().
KillOutcome FiveStreams::run(const KillRound& round, std::chrono::milliseconds restoreTimeout) {
  KillOutcome outcome;
  const std::string log = dir_.path() + "/thrummer.log";
  std::vector<std::string> argv = {program_};
  if (round.moment != KillMoment::idle) argv.push_back("--selftest");
  Child app(argv, log);
  // A later reason replaces an earlier one here, which is why the "not restored" report below is
  // made only when detail is still empty.
  auto fail = [&](const std::string& why) {
    outcome.detail = why + "; log: " + itest::run("tail -n 20 " + log).output;
  };
  auto reachRunning = [&] {
    if (waitFor([&] { return allIn(kTap); }, 8s)) return true;
    fail("the streams never reached the tap");
    return false;
  };
  // Each signal moves this forward, so in rounds that send SIGTERM and then SIGKILL the restore
  // time counts from the SIGKILL.
  Clock::time_point signalledAt = Clock::now();
  auto signal = [&](int number) {
    app.kill(number);
    signalledAt = Clock::now();
  };

  switch (round.moment) {
    case KillMoment::idle:
      outcome.reached = waitFor([] { return instanceUp(); }, 8s);
      signal(SIGKILL);
      break;
    case KillMoment::duringStart: {
      // The journal's appearance marks a start under way; the short poll keeps the kill close to
      // it.
      const auto deadline = Clock::now() + 8s;
      while (!journalPresent() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
      outcome.reached = journalPresent();
      signal(SIGKILL);
      break;
    }
    case KillMoment::startDelay:
      std::this_thread::sleep_for(round.delay);
      outcome.reached = true;
      signal(SIGKILL);
      break;
    case KillMoment::running:
      outcome.reached = reachRunning();
      signal(SIGKILL);
      break;
    case KillMoment::duringStop:
      outcome.reached = reachRunning();
      signal(SIGTERM);
      std::this_thread::sleep_for(round.delay);
      signal(SIGKILL);
      break;
    case KillMoment::restoreSent: {
      outcome.reached = reachRunning();
      signal(SIGTERM);
      const auto deadline = Clock::now() + 5s;
      // Spins without sleeping to strike as soon as fewer than all five streams have the tap as
      // their metadata target, that is, once the first restored entry shows.
      while (tapTargets() == int(kStreams.size()) && Clock::now() < deadline) {
      }
      signal(SIGKILL);
      break;
    }
    case KillMoment::guardianFirst: {
      outcome.reached = reachRunning();
      const auto first = childrenNamed(app.pid(), "thrummer-guardian");
      if (first.size() != 1) {
        fail("no guardian beside the app");
        outcome.reached = false;
        signal(SIGKILL);
        break;
      }
      ::kill(first[0], SIGKILL);
      // Exactly one guardian with a new PID is required, so the wait also lasts until the app has
      // reaped the killed one.
      outcome.reached = waitFor(
          [&] {
            const auto now = childrenNamed(app.pid(), "thrummer-guardian");
            return now.size() == 1 && now[0] != first[0];
          },
          3s);
      if (!outcome.reached) fail("no new guardian after the first was killed");
      signal(SIGKILL);
      break;
    }
    case KillMoment::hangUp:
      outcome.reached = reachRunning();
      signal(SIGHUP);
      break;
    case KillMoment::brokenPipe:
      outcome.reached = reachRunning();
      signal(SIGPIPE);
      break;
  }
  const int status = app.wait();
  // True for a program that exited by itself, even with a nonzero code; false for one that a
  // signal ended.
  outcome.orderlyExit = status >= 0 && WIFEXITED(status);
  std::atomic<bool> starving{round.starveSessionManager};
  std::thread starver;
  if (starving) {
    const pid_t manager = sessionProcess("wireplumber");
    if (manager <= 0) {
      fail("no session manager to starve");
      starving = false;
    } else {
      // The manager runs for about 5 ms in each second. The final SIGCONT keeps it from being left
      // stopped for later rounds, and the thread must be joined before `starving` goes out of
      // scope.
      starver = std::thread([&starving, manager] {
        while (starving) {
          ::kill(manager, SIGSTOP);
          std::this_thread::sleep_for(995ms);
          ::kill(manager, SIGCONT);
          std::this_thread::sleep_for(5ms);
        }
        ::kill(manager, SIGCONT);
      });
    }
  }
  // A session manager stopped and resumed for seconds at a time (WirePlumber
  // 0.4.13) can leave a stale link to the default device beside the right
  // one, for good; that is its own doing, not the routing's: the metadata
  // and the journal still have to be exact.
  outcome.restored = waitFor([&] { return restored(round.starveSessionManager); }, restoreTimeout);
  if (starver.joinable()) {
    starving = false;
    starver.join();
  }
  outcome.restoreTime =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalledAt);
  if (!outcome.restored && outcome.detail.empty()) {
    std::string now;
    for (const auto& line : placement()) now += "\n  " + line;
    std::string before;
    for (const auto& line : metadataBefore_) before += "\n  " + line;
    fail("not restored; now:" + now + "\nmetadata before:" + before);
  }
  return outcome;
}

// Stops the program with SIGSTOP and expects the streams back at their sinks while it cannot act,
// then resumes it and checks its reported error, the exact routing, a second switch-on and an
// ordinary quit. Once the tap is reached, a failed step does not end the run: its reason is
// appended to detail.
FreezeOutcome FiveStreams::freeze(std::chrono::milliseconds backWithin,
                                  std::chrono::milliseconds frozenFor) {
  FreezeOutcome outcome;
  const std::string log = dir_.path() + "/thrummer-frozen.log";
  Child app({program_}, log);
  auto control = [&](const std::string& options) {
    return itest::run(program_ + " " + options + " 2>&1").output;
  };
  auto fail = [&](const std::string& why) {
    std::string now;
    for (const auto& line : placement()) now += "\n  " + line;
    outcome.detail += why + "; now:" + now + "\nlog: " + itest::run("tail -n 20 " + log).output;
  };
  // control() runs a second copy of the program, so the first must own its bus name before any
  // command is sent.
  if (!waitFor([] { return instanceUp(); }, 8s)) {
    fail("the program never listened");
    return outcome;
  }
  control("--on");
  outcome.reached = waitFor([&] { return allIn(kTap); }, 8s);
  if (!outcome.reached) {
    fail("the streams never reached the tap");
    return outcome;
  }
  std::this_thread::sleep_for(300ms);  // a few beats and cycles with everything routed
  app.kill(SIGSTOP);
  const auto stoppedAt = Clock::now();
  // Only the links are judged while the program is frozen; metadata and journal are checked after
  // SIGCONT.
  if (waitFor([&] { return restoredPlacement(); }, backWithin)) {
    outcome.backAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stoppedAt);
    // Recorded before SIGCONT, so the levels show what the sinks play during the freeze.
    outcome.speakersRms = recordMonitor("speakers", 0.8).rms;
    outcome.headphonesRms = recordMonitor("headphones", 0.8).rms;
  } else {
    fail("not back while frozen");
  }
  // Sleeps for what is left of frozenFor. With 3000 ms wanted and 1800 ms gone it sleeps 1200 ms;
  // with 3500 ms gone, min() caps the elapsed time and the sleep is zero.
  std::this_thread::sleep_for(frozenFor -
                              std::min<std::chrono::milliseconds>(
                                  frozenFor, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 Clock::now() - stoppedAt)));
  app.kill(SIGCONT);
  std::string status;
  outcome.stoppedWithError = waitFor(
      [&] {
        // All three texts must appear in one reply; the last reply is kept for the failure
        // message.
        status = control("--status");
        return status.find("enabled: false") != std::string::npos &&
               status.find("lastError: processing stopped: Thrummer was not responding") !=
                   std::string::npos &&
               status.find("lastErrorCode: not-responding") != std::string::npos;
      },
      5s);
  if (!outcome.stoppedWithError) fail("after SIGCONT, --status said:\n" + status);
  outcome.routingExact = waitFor([&] { return restored(); }, 5s);
  if (!outcome.routingExact) fail("not exact after SIGCONT");
  control("--on");
  outcome.onAgain = waitFor([&] { return allIn(kTap); }, 8s);
  if (!outcome.onAgain) fail("not in the tap after switching on again");
  app.kill(SIGTERM);
  app.wait();
  outcome.restoredAtQuit = waitFor([&] { return restored(); }, 6s);
  if (!outcome.restoredAtQuit) fail("not restored at quit");
  return outcome;
}

}  // namespace itest
