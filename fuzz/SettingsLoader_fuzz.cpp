// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the settings loader on arbitrary file contents. Each input
// becomes settings.json; the store opens it, every setting is read the way
// the application reads it, one setting is saved, and the saved file must open
// again without being set aside. Crashes, hangs, sanitizer reports and a
// saved file that does not load back are the findings.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/defaults/JsonSettingsStore.h"
#include "platform/log/Log.h"
#include "support/ManualMainQueue.h"
#include "support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;

// The keys the application reads, the user's presets included.
const char* const kKeys[] = {"enabled",    "boostPercent", "eqEnabled",       "bandGains",
                             "presetName", "deviceMode",   "pinnedDeviceUID", "userPresets"};

struct Fixture {
  testsupport::TempDirectory directory;
  std::shared_ptr<logging::CaptureSink> log = std::make_shared<logging::CaptureSink>();
  Fixture() { logging::setSink(log); }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void readEverything(const defaults::SettingsStore& store) {
  for (const char* key : kKeys) {
    (void)store.objectForKey(key);
    (void)store.doubleForKey(key);
    (void)store.boolForKey(key);
    (void)store.arrayForKey(key);
    (void)store.stringForKey(key);
    (void)store.objectValueForKey(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  std::error_code error;
  fs::remove_all(f.directory / "thrummer", error);
  fs::create_directories(f.directory / "thrummer");
  const fs::path file = f.directory / "thrummer" / "settings.json";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }

  sim::ManualMainQueue queue;
  bool saved = true;
  {
    defaults::JsonSettingsStore store(queue, file, std::chrono::milliseconds(0));
    readEverything(store);
    store.setBool(true, "eqEnabled");  // the save writes every kept key back
    // A regular file, set aside or not, is writable, unless what was kept
    // from it would outgrow what loads (numbers can be written longer than
    // read: 1E5 comes back as 100000.0); then nothing is written.
    if (!store.flush()) {
      if (size < defaults::JsonSettingsStore::kMaxFileBytes / 8) std::abort();
      saved = false;
    }
  }
  if (!saved) {
    f.log->clear();
    return 0;
  }
  queue.runPending();
  f.log->clear();

  defaults::JsonSettingsStore again(queue, file, std::chrono::milliseconds(0));
  if (again.setAsidePath()) std::abort();  // what we saved must load back
  if (again.objectForKey("eqEnabled") != defaults::Value{true}) std::abort();
  readEverything(again);
  f.log->clear();
  return 0;
}
