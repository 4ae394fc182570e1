// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tools for tests that run inside a private sound-server session started by
// scripts/pw-session (every test executable here runs under
// `pw-session run --`): the session's own commands, tones played with pw-play,
// levels recorded from a sink's monitor with pw-record, the "default" metadata
// and the graph as pw-dump shows it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDirectory.h"

namespace itest {

// Runs `command` with /bin/sh; returns its exit status and standard output.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult run(const std::string& command);

// `pw-session <arguments>` on the current session; fails the test on error.
void session(const std::string& arguments);

std::string runtimeDirectory();
// This test executable, for sessions of its own that run its other cases; empty
// when it cannot be read.
std::string selfPath();

// A temporary directory under the session's runtime directory, removed at
// destruction: the suite's TempDirectory, with its path as the string the
// command lines here are built from.
class TempDir : public testsupport::TempDirectory {
 public:
  TempDir() : TempDirectory(runtimeDirectory(), "itest."), path_(TempDirectory::path().string()) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A child process, started directly (no shell), stopped by its PID only.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& outputPath = "");
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;  // stops this one first
  pid_t pid() const { return pid_; }
  void kill(int signal);
  // Waits for the exit; returns the status as from waitpid, or -1.
  int wait();
  bool running();

 private:
  void stop();  // SIGTERM, then SIGKILL after 2 s; reaps
  pid_t pid_ = -1;
};

// A stereo 32-bit float WAV file of a sine, after `silenceBefore` seconds of
// digital zero.
std::string writeTone(const std::string& directory, double frequencyInHz, double amplitude,
                      double seconds, double silenceBefore = 0);
// pw-play of `file` as application `appName`, looping until stopped.
Child playTone(const std::string& file, const std::string& appName,
               const std::string& extraProps = "");

struct Level {
  double rms = 0;            // of the first channel
  double frequencyInHz = 0;  // from zero crossings; 0 for silence
  std::vector<float> samples;
};
// Records a sink's monitor for `seconds` and measures it, leaving out the first 0.3 s.
Level recordMonitor(const std::string& sinkName, double seconds = 1.2);

// The "default" metadata as lines "subject key type value", sorted.
std::vector<std::string> defaultMetadata();
std::optional<std::string> metadataValue(std::uint32_t subject, const std::string& key);
void setMetadata(std::uint32_t subject, const std::string& key, const std::string& value,
                 const std::string& type = "");

nlohmann::json dump();
// An object's "info"/"props" from a dump, or an empty object when the dump
// caught it before its info arrived.
const nlohmann::json& props(const nlohmann::json& object);
// Global id of the first node whose property `key` equals `value`.
std::optional<std::uint32_t> nodeId(const std::string& key, const std::string& value);
std::optional<std::string> nodeProperty(std::uint32_t id, const std::string& key);
// The node ids our client links `nodeId` to (the peers of its ports).
std::vector<std::string> linkedNodeNames(const std::string& nodeName);
// Whether `node` is linked to a node whose name starts with `peerPrefix`.
bool linkedTo(const std::string& node, const std::string& peerPrefix);

// Polls `done` every 20 ms until it holds or `timeout` passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

std::string toolPath();      // the thrummer_hal_tool helper
std::string guardianPath();  // this build's thrummer-guardian (also $THRUMMER_GUARDIAN)
// The WirePlumber rule the package installs (data/60-thrummer.lua).
std::string wirePlumberRulePath();
// thrummer_itest_player NODE_NAME FREQUENCY AMPLITUDE: a sine that SIGUSR1
// pauses and SIGUSR2 resumes, as another application.
std::string playerPath();

// The node.name of a node of ours (it carries our marker) starting with
// `prefix`, or empty when there is none.
std::string ourNode(const std::string& prefix);

}  // namespace itest
