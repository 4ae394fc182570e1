// SPDX-License-Identifier: GPL-3.0-or-later
// A process killed at any moment while it saves its settings leaves a file
// that parses and holds one complete generation of values: the previous one
// or the new one, never a mixture or a torn document.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>

#include "platform/defaults/JsonSettingsStore.h"
#include "support/ManualMainQueue.h"
#include "support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;
using defaults::Array;
using defaults::Value;

constexpr int kRounds = 50;
// Large enough that a kill often lands in the middle of writing the bytes.
constexpr std::size_t kPaddingBytes = 200000;

char letterFor(long generation) {
  return static_cast<char>('a' + generation % 26);
}

void writeGeneration(defaults::SettingsStore& store, long generation) {
  const double g = static_cast<double>(generation);
  store.setDouble(g, "generation");
  store.setDouble(g, "boostPercent");
  store.setObject(Value{Array(10, Value{g})}, "bandGains");
  store.setObject(Value{"gen-" + std::to_string(generation)}, "presetName");
  store.setObject(Value{std::string(kPaddingBytes, letterFor(generation))}, "padding");
}

// The child: saves generation after generation until it is killed. It tells
// the parent once its first save is complete.
[[noreturn]] void saveForever(const fs::path& file, int readyFd) {
  try {
    sim::ManualMainQueue queue;
    defaults::JsonSettingsStore store(queue, file, std::chrono::milliseconds(0));
    long generation = static_cast<long>(store.doubleForKey("generation"));
    bool announced = false;
    for (;;) {
      writeGeneration(store, ++generation);
      if (!store.flush()) ::_exit(3);
      if (!announced) {
        announced = ::write(readyFd, "r", 1) == 1;
        ::close(readyFd);
      }
    }
  } catch (...) {
    ::_exit(2);
  }
}

long checkOneGeneration(const fs::path& file) {
  const auto json = nlohmann::json::parse(testsupport::readFile(file));  // throws when torn
  EXPECT_TRUE(json.is_object());
  EXPECT_EQ(json.at("userNote"), "written by hand, kept");
  const long generation = json.at("generation").get<long>();
  const double g = static_cast<double>(generation);
  EXPECT_EQ(json.at("boostPercent").get<double>(), g);
  EXPECT_EQ(json.at("bandGains"), nlohmann::json(std::vector<double>(10, g)));
  EXPECT_EQ(json.at("presetName"), "gen-" + std::to_string(generation));
  EXPECT_EQ(json.at("padding"), std::string(kPaddingBytes, letterFor(generation)));
  return generation;
}

TEST(SettingsCrashSafety, KilledWritersLeaveEitherTheOldOrTheNewDocument) {
  testsupport::TempDirectory dir;
  const fs::path file = dir / "thrummer" / "settings.json";
  testsupport::writeFile(file, R"({"userNote": "written by hand, kept", "generation": 0})");

  std::mt19937 random(20240601);  // fixed seed: the same kill points every run
  std::uniform_int_distribution<int> delayInMicroseconds(0, 4000);
  long previous = 0;
  for (int round = 1; round <= kRounds; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      saveForever(file, ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delayInMicroseconds(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(started) << "the writer died before its first save, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "writer failed, status " << status;

    long generation = 0;
    ASSERT_NO_THROW(generation = checkOneGeneration(file)) << "round " << round;
    // Each writer completed at least one save, so the file moves forward.
    ASSERT_GT(generation, previous) << "round " << round;
    previous = generation;
  }

  // What an interrupted save left behind is cleared by the next start.
  sim::ManualMainQueue queue;
  defaults::JsonSettingsStore store(queue, file);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

}  // namespace
