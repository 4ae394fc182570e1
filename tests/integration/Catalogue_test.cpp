// SPDX-License-Identifier: GPL-3.0-or-later
// The device catalogue of the PipeWire backend against a real session: what
// the system object lists, and the notifications when the session changes.

#include <gtest/gtest.h>
#include <unistd.h>

#include "coreaudio/OutputDeviceManager.h"
#include "integration/support/HalView.h"
#include "integration/support/Session.h"
#include "platform/hal/pipewire/PipeWireHardware.h"

namespace {

using namespace std::chrono_literals;
using itest::HalDevice;

TEST(PipeWireCatalogue, ListsTheSessionsSinksWithTheirNamesTransportsAndTheDefault) {
  auto hardware = hal::pipewire::makePipeWireHardware();
  const auto listed = itest::devices(*hardware);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].uid, "speakers");
  EXPECT_EQ(listed[0].name, "Speakers");
  EXPECT_EQ(listed[0].transport, "usb ");
  EXPECT_EQ(listed[0].channels, 2u);
  EXPECT_EQ(listed[1].uid, "headphones");
  EXPECT_EQ(listed[1].name, "Headphones");
  EXPECT_EQ(listed[1].transport, "virt");
  EXPECT_EQ(listed[1].channels, 2u);
  EXPECT_EQ(itest::defaultDevice(*hardware), listed[0].id);
}

TEST(PipeWireCatalogue, TranslatesOurOwnProcessButNoUnknownOne) {
  auto hardware = hal::pipewire::makePipeWireHardware();
  const hal::AudioObjectPropertyAddress id2p{hal::kAudioHardwarePropertyTranslatePIDToProcessObject,
                                             hal::kAudioObjectPropertyScopeGlobal, 0};
  auto translate = [&](std::int32_t pid) {
    hal::AudioObjectID object = 12345;
    std::uint32_t size = 4;
    EXPECT_EQ(hardware->getPropertyData(1, id2p, 4, &pid, size, &object), 0);
    return object;
  };
  const hal::AudioObjectID self = translate(std::int32_t(::getpid()));
  EXPECT_NE(self, 0u);
  EXPECT_EQ(translate(std::int32_t(::getpid())), self);  // stable
  EXPECT_EQ(translate(999999), 0u);
}

// One sink per row, each with the properties a real device of that kind has.
struct TransportRow {
  const char* name;
  const char* props;
  const char* transport;
  std::uint32_t channels;
};

TEST(PipeWireCatalogue, MapsDeviceKindsToTransportsAndCountsChannels) {
  const TransportRow rows[] = {
      {"bt", "device.api=bluez5 device.bus=bluetooth", "blue", 2},
      {"tv", "device.api=alsa device.bus=pci device.profile.name=hdmi-stereo", "hdmi", 2},
      {"builtin", "device.api=alsa device.bus=pci device.form-factor=internal", "bltn", 2},
      {"dac", "device.api=alsa device.bus=usb", "usb ", 2},
      {"fw", "device.api=alsa device.bus=firewire", "\0\0\0\0", 2},
      {"surround", "audio.position=[ FL FR FC LFE RL RR ]", "virt", 6},
  };
  auto hardware = hal::pipewire::makePipeWireHardware();
  for (const auto& row : rows)
    itest::session(std::string("add-sink ") + row.name + " " + row.name + "-sink " + row.props);
  ASSERT_TRUE(
      itest::waitFor([&] { return itest::devices(*hardware).size() == 2 + std::size(rows); }, 5s));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto device = itest::deviceWithUID(*hardware, row.name);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, std::string(row.name) + "-sink");
    EXPECT_EQ(device->transport, std::string(row.transport, 4));
    EXPECT_EQ(device->channels, row.channels);
  }
}

TEST(PipeWireCatalogue, NotifiesWhenASinkComesAndGoesAndWhenTheDefaultChanges) {
  // The session manager applies a default change in its own time, which
  // on a loaded machine can take a few seconds.
  auto hardware = hal::pipewire::makePipeWireHardware();
  itest::ListenerCount deviceList(*hardware, hal::kAudioHardwarePropertyDevices);
  itest::ListenerCount defaultOutput(*hardware, hal::kAudioHardwarePropertyDefaultOutputDevice);

  itest::session("add-sink desk Desk");
  ASSERT_TRUE(deviceList.waitAbove(0, 15s));
  ASSERT_TRUE(itest::waitFor([&] { return bool(itest::deviceWithUID(*hardware, "desk")); }, 15s));
  const hal::AudioObjectID desk = itest::deviceWithUID(*hardware, "desk")->id;
  EXPECT_EQ(defaultOutput.count(), 0);

  itest::session("set-default desk");
  ASSERT_TRUE(defaultOutput.waitAbove(0, 15s));
  EXPECT_TRUE(itest::waitFor([&] { return itest::defaultDevice(*hardware) == desk; }, 15s));

  const int listChanges = deviceList.count();
  const int defaultChanges = defaultOutput.count();
  itest::session("remove-sink desk");
  ASSERT_TRUE(deviceList.waitAbove(listChanges, 15s));
  EXPECT_FALSE(itest::deviceWithUID(*hardware, "desk"));
  // The session manager falls back to the best remaining sink.
  ASSERT_TRUE(defaultOutput.waitAbove(defaultChanges, 15s));
  EXPECT_TRUE(itest::waitFor(
      [&] {
        return itest::defaultDevice(*hardware) == itest::deviceWithUID(*hardware, "speakers")->id;
      },
      15s));
}

TEST(PipeWireCatalogue, TheDeviceManagerFollowsTheSessionOnARealMainLoop) {
  auto hardware = hal::pipewire::makePipeWireHardware();
  itest::LoopQueue mainQueue;
  auto manager = coreaudio::OutputDeviceManager::make(*hardware, mainQueue);
  ASSERT_EQ(manager->devices().size(), 2u);
  EXPECT_EQ(manager->devices()[0].name, "Speakers");
  EXPECT_EQ(manager->devices()[0].transport, "USB");
  EXPECT_EQ(manager->devices()[1].transport, "Virtual");
  EXPECT_EQ(manager->defaultDeviceID(), manager->devices()[0].id);
  int changes = 0;
  manager->setOnChange([&] { ++changes; });

  itest::session("add-sink studio Studio");
  ASSERT_TRUE(mainQueue.runUntil([&] { return manager->device("studio").has_value(); }, 5000ms));
  EXPECT_GT(changes, 0);
  EXPECT_EQ(manager->device("studio")->name, "Studio");

  itest::session("set-default headphones");
  ASSERT_TRUE(mainQueue.runUntil(
      [&] { return manager->defaultDeviceID() == manager->device("headphones")->id; }, 5000ms));

  const int before = changes;
  itest::session("remove-sink studio");
  ASSERT_TRUE(mainQueue.runUntil([&] { return !manager->device("studio").has_value(); }, 5000ms));
  EXPECT_GT(changes, before);
}

}  // namespace
