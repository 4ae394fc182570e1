// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/support/SessionTest.h"

#include "coreaudio/AggregateDevice.h"
#include "platform/hal/pipewire/PipeWireHardware.h"

namespace itest {

SessionTest::SessionTest() : hardware(hal::pipewire::makePipeWireHardware()) {}

void SessionTest::makeTapAndDevice(const std::string& uuid, const std::string& outputUID) {
  auto description = hal::CATapDescription::stereoGlobalTapButExcludeProcesses({});
  description.setUUID(uuid);
  makeTapAndDevice(description, outputUID);
}

void SessionTest::makeTapAndDevice(const hal::CATapDescription& description,
                                   const std::string& outputUID) {
  ASSERT_EQ(hardware->createProcessTap(description, tap), 0);
  ASSERT_EQ(hardware->createAggregateDevice(
                coreaudio::AggregateDevice::description(coreaudio::AggregateDevice::makeUID(),
                                                        outputUID, description.uuid),
                device),
            0);
}

}  // namespace itest
