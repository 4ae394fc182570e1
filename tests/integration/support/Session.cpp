// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/support/Session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

// Runs a private sound session from outside: shell commands go through run(), which returns exit
// status and output, and the parsers below turn the text or JSON of pw-metadata, pw-dump and
// pw-link into values. Longer-lived programs are Child objects, spawned without a shell and reaped
// through their PID. Graph queries take a new snapshot on every call, so two calls in a row can
// see different graphs, and a caller that needs a settled one polls with waitFor. Queries report a
// failed command as an empty result, not as an exception.
extern char** environ;

namespace itest {

namespace {

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace

// Status stays -1 when the shell could not be started and is also -1 when it ended by a signal, so
// 0 always means an orderly success.
CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  std::size_t n;
  // Reads to end of file before pclose, so a command that prints more than the pipe holds can
  // finish writing.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void session(const std::string& arguments) {
  // Standard error is merged in because run() captures standard output only; the message then
  // shows why the command failed. The assertion returns from this function alone, not from the
  // calling test.
  const CommandResult result = run(std::string(THRUMMER_PW_SESSION) + " " + arguments + " 2>&1");
  ASSERT_EQ(result.status, 0) << "pw-session " << arguments << ": " << result.output;
}

Child::Child(const std::vector<std::string>& argv, const std::string& outputPath) {
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers but does not write through them. They point into `argv`,
  // which outlives the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!outputPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions run in the order they were added, so descriptor 1 already is the file when 2 is
    // copied from it. Without an output path, standard error stays the test's own and the child's
    // messages remain visible.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  // A failed spawn leaves pid_ at -1, the mark for "no child", on which every other method does
  // nothing.
  if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  stop();
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far must end first; overwriting its PID would leave it running with nobody
    // to reap it.
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

// running() reaps a child that has exited and sets pid_ to -1, which turns the SIGKILL and the
// wait() after the loop into no-ops. The limit is 100 polls of 20 ms.
void Child::stop() {
  if (pid_ > 0) {
    kill(SIGTERM);
    for (int i = 0; i < 100 && running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) kill(SIGKILL);
    wait();
  }
}

Child::Child(Child&& other) noexcept : pid_(other.pid_) {
  // The source gives up the PID, or its destructor would stop the child that now belongs here.
  other.pid_ = -1;
}

void Child::kill(int signal) {
  // The check matters beyond tidiness: kill() with -1 would signal every process this user may
  // signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, 0);
  // Once reaped, the number may be given to another process, so it is forgotten; a second wait()
  // returns -1.
  pid_ = -1;
  return done > 0 ? status : -1;
}

// Finding the child gone reaps it and drops its status, so a later wait() returns -1. Call wait()
// alone where the exit status matters.
bool Child::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::string writeTone(const std::string& directory, double frequencyInHz, double amplitude,
                      double seconds, double silenceBefore) {
  constexpr int kRate = 48000;
  // The name holds only the whole hertz and whether there is leading silence. Tones that differ
  // just in amplitude or length need different directories, or the later one replaces the earlier.
  const std::string path = directory + "/tone-" + std::to_string(int(frequencyInHz)) +
                           (silenceBefore > 0 ? "-after-silence" : "") + ".wav";
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return {};
  // Counts are in frames, not samples: 0.5 s of silence and 1 s of tone give quiet = 24000, frames
  // = 72000 and 144000 samples for the two channels.
  const auto quiet = std::size_t(silenceBefore * kRate);
  const auto frames = quiet + std::size_t(seconds * kRate);
  std::vector<float> samples(frames * 2, 0.0f);
  // Phase counts from the end of the silence, so the sine starts at zero without a click.
  for (std::size_t i = quiet; i < frames; ++i) {
    const float value =
        float(amplitude * std::sin(2.0 * M_PI * frequencyInHz * double(i - quiet) / kRate));
    samples[2 * i] = samples[2 * i + 1] = value;
  }
  sf_writef_float(file, samples.data(), sf_count_t(frames));
  sf_close(file);
  return path;
}

Child playTone(const std::string& file, const std::string& appName, const std::string& extraProps) {
  // The properties are one relaxed JSON object and `appName` goes in bare, so a name with spaces
  // has to bring its own quotes. No shell is involved here.
  return Child({"pw-play", "-P", "{ application.name=" + appName + " " + extraProps + " }", file});
}

Level recordMonitor(const std::string& sinkName, double seconds) {
  TempDir dir;
  const std::string path = dir.path() + "/rec.wav";
  char duration[32];
  std::snprintf(duration, sizeof(duration), "%.2f", seconds);
  // SIGINT lets pw-record end in order and complete the WAV header. The exit status is ignored,
  // since timeout reports its own; a missing recording shows when the file cannot be opened.
  run(std::string("timeout -s INT ") + duration + " pw-record --target " + quote(sinkName) +
      " --format f32 --rate 48000 --channels 2 -P '{ stream.capture.sink=true }' " + quote(path) +
      " >/dev/null 2>&1");
  Level level;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return level;
  std::vector<float> all(std::size_t(info.frames) * std::size_t(info.channels));
  const sf_count_t read = sf_readf_float(file, all.data(), info.frames);
  sf_close(file);
  // At 48000 Hz this drops 14400 frames. A recording no longer than that leaves `samples` empty
  // and both measures 0.
  const auto skip = std::size_t(0.3 * info.samplerate);
  double sum = 0;
  std::size_t crossings = 0;
  for (sf_count_t i = sf_count_t(skip); i < read; ++i) {
    const float value = all[std::size_t(i) * std::size_t(info.channels)];
    level.samples.push_back(value);
    sum += double(value) * value;
  }
  // A sine changes sign twice per period. 440 Hz over 43200 samples (0.9 s) gives about 792
  // crossings: 792 / 2 * 48000 / 43200 = 440.
  for (std::size_t i = 1; i < level.samples.size(); ++i)
    if ((level.samples[i - 1] < 0) != (level.samples[i] < 0)) ++crossings;
  if (!level.samples.empty()) {
    level.rms = std::sqrt(sum / double(level.samples.size()));
    // Below this level the sign changes come from noise, and the frequency stays 0.
    if (level.rms > 1e-4)
      level.frequencyInHz =
          double(crossings) / 2.0 * info.samplerate / double(level.samples.size());
  }
  return level;
}

std::vector<std::string> defaultMetadata() {
  // pw-metadata prints: update: id:46 key:'target.object' value:'x' type:'(null)'
  std::vector<std::string> lines;
  std::istringstream output(run("pw-metadata -n default 2>/dev/null").output);
  std::string line;
  while (std::getline(output, line))
    if (line.rfind("update:", 0) == 0) lines.push_back(line);
  // The tool's print order is not relied on: sorted, two snapshots can be compared with ==.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::optional<std::string> metadataValue(std::uint32_t subject, const std::string& key) {
  const std::string prefix = "update: id:" + std::to_string(subject) + " key:'" + key + "' value:'";
  for (const std::string& line : defaultMetadata()) {
    if (line.rfind(prefix, 0) != 0) continue;
    // Searches for the whole "' type:" and not for the next quote, so a value that contains a
    // quote itself is returned complete.
    const std::size_t end = line.find("' type:", prefix.size());
    return line.substr(prefix.size(), end - prefix.size());
  }
  return std::nullopt;
}

void setMetadata(std::uint32_t subject, const std::string& key, const std::string& value,
                 const std::string& type) {
  // The "--" keeps a value with a leading minus from being read as an option. The exit status is
  // dropped; read the key back to learn whether it was set.
  run("pw-metadata -n default -- " + std::to_string(subject) + " " + quote(key) + " " +
      quote(value) + (type.empty() ? "" : " " + quote(type)) + " >/dev/null 2>&1");
}

nlohmann::json dump() {
  // pw-dump can give up half-way when objects come and go while it binds
  // them; a second or third look sees the settled graph.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // With exceptions off, cut-off output parses to a discarded value, which the next line turns
    // into another attempt.
    auto parsed = nlohmann::json::parse(run("pw-dump 2>/dev/null").output, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_array()) return parsed;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // After three failures callers get an empty graph, so to them a failed dump looks like a node
  // that does not exist.
  return nlohmann::json::array();
}

// Returns a reference into `object` or to a shared empty object, so the dump must outlive its use.
const nlohmann::json& props(const nlohmann::json& object) {
  static const nlohmann::json none = nlohmann::json::object();
  if (!object.is_object()) return none;
  const auto info = object.find("info");
  if (info == object.end() || !info->is_object()) return none;
  const auto found = info->find("props");
  return found != info->end() && found->is_object() ? *found : none;
}

std::optional<std::uint32_t> nodeId(const std::string& key, const std::string& value) {
  for (const auto& object : dump()) {
    if (object.value("type", "") != "PipeWire:Interface:Node") continue;
    const auto& props = itest::props(object);
    // Only string properties match; one that pw-dump prints as a number or boolean is passed over
    // even if its text equals `value`.
    if (props.contains(key) && props[key].is_string() && props[key] == value)
      return object["id"].get<std::uint32_t>();
  }
  return std::nullopt;
}

std::optional<std::string> nodeProperty(std::uint32_t id, const std::string& key) {
  for (const auto& object : dump()) {
    if (object.value("id", 0u) != id) continue;
    const auto& props = itest::props(object);
    if (!props.contains(key)) return std::nullopt;
    // Strings come back without quotes, other values as their JSON text: the number 48000 gives
    // "48000".
    return props[key].is_string() ? props[key].get<std::string>() : props[key].dump();
  }
  return std::nullopt;
}

std::vector<std::string> linkedNodeNames(const std::string& nodeName) {
  std::set<std::string> peers;
  std::istringstream output(run("pw-link -l 2>/dev/null").output);
  std::string line;
  bool inNode = false;
  while (std::getline(output, line)) {
    if (line.empty()) continue;
    // A port of the listing starts in the first column and its links follow indented, so `inNode`
    // holds until the next unindented line. The colon in the comparison keeps "tap" from matching
    // "tap2:".
    if (line[0] != ' ') {
      inNode = line.rfind(nodeName + ":", 0) == 0;
      continue;
    }
    const std::size_t arrow = line.find("|");
    if (!inNode || arrow == std::string::npos || line.size() < arrow + 4) continue;
    // Skips the four characters of the arrow: "  |-> headphones:playback_FL" has its bar at 2, the
    // peer starts at 6 and is cut at the colon to "headphones". The set merges the left and right
    // channels.
    std::string peer = line.substr(arrow + 4);
    peers.insert(peer.substr(0, peer.find(':')));
  }
  return {peers.begin(), peers.end()};
}

bool linkedTo(const std::string& node, const std::string& peerPrefix) {
  for (const auto& peer : linkedNodeNames(node))
    if (peer.rfind(peerPrefix, 0) == 0) return true;
  return false;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // One last look after the deadline, for a condition that came true during the final sleep or a
    // slow check. Even a zero timeout evaluates `done`.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string runtimeDirectory() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return dir != nullptr ? dir : "/tmp";
}

std::string selfPath() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

std::string guardianPath() {
  return THRUMMER_GUARDIAN_PROGRAM;
}

std::string wirePlumberRulePath() {
  return THRUMMER_WIREPLUMBER_RULE;
}

namespace {
// The programs under test (the backend in this process, the helper tool) find
// the routing guardian of this build, which lives in build/bin, not next to
// them; a test that wants none says so explicitly.
const bool kGuardianFound = [] {
  ::setenv("THRUMMER_GUARDIAN", THRUMMER_GUARDIAN_PROGRAM, 0);
  // The value only gives the initializer something to hold. The setenv above runs during static
  // initialization, and its last argument, 0, keeps a THRUMMER_GUARDIAN that is already set.
  return true;
}();
}  // namespace

std::string toolPath() {
  return THRUMMER_HAL_TOOL;
}

std::string playerPath() {
  return THRUMMER_ITEST_PLAYER;
}

std::string ourNode(const std::string& prefix) {
  for (const auto& object : dump()) {
    if (object.value("type", "") != "PipeWire:Interface:Node") continue;
    const auto& found = props(object);
    const std::string name = found.value("node.name", "");
    // Any instance's marker counts, whatever its value; a node that merely has a matching name
    // does not.
    if (found.contains("thrummer.instance") && name.rfind(prefix, 0) == 0) return name;
  }
  return {};
}

}  // namespace itest
