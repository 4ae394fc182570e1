// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/support/SessionTest.h"

#include <chrono>

#include "coreaudio/AggregateDevice.h"
#include "platform/hal/pipewire/PipeWireHardware.h"

namespace itest {

// Creates the backend and builds the common starting point of its tests in a fixed order:
// makeTapAndDevice fills `tap` and `device`, the test starts the device, waitForOurNodes fills the
// two node names, and linkProbe builds its port names from them.
SessionTest::SessionTest() : hardware(hal::pipewire::makePipeWireHardware()) {}

void SessionTest::makeTapAndDevice(const std::string& uuid, const std::string& outputUID) {
  auto description = hal::CATapDescription::stereoGlobalTapButExcludeProcesses({});
  description.setUUID(uuid);
  makeTapAndDevice(description, outputUID);
}

void SessionTest::makeTapAndDevice(const hal::CATapDescription& description,
                                   const std::string& outputUID) {
  ASSERT_EQ(hardware->createProcessTap(description, tap), 0);
  // The device's description names the tap by its uuid, so the tap is created first.
  ASSERT_EQ(hardware->createAggregateDevice(
                coreaudio::AggregateDevice::description(coreaudio::AggregateDevice::makeUID(),
                                                        outputUID, description.uuid),
                device),
            0);
}

void SessionTest::waitForOurNodes() {
  using namespace std::chrono_literals;
  ASSERT_TRUE(waitFor(
      [&] {
        // Both names are read anew at each poll; on failure the message shows which one is still
        // empty.
        tapNode = ourNode("thrummer.tap");
        playbackNode = ourNode("thrummer.output");
        return !tapNode.empty() && !playbackNode.empty();
      },
      5s))
      << "tap '" << tapNode << "', playback '" << playbackNode << "'";
}

void SessionTest::linkProbe(const std::string& probe, bool passive) {
  const std::string link = passive ? "pw-link -P " : "pw-link ";
  // Only the left channel is linked, which is enough for a probe with one port per side.
  ASSERT_EQ(run(link + tapNode + ":monitor_FL " + probe + ":tap").status, 0);
  ASSERT_EQ(run(link + playbackNode + ":output_FL " + probe + ":out").status, 0);
}

}  // namespace itest
