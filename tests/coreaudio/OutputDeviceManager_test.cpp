// SPDX-License-Identifier: GPL-3.0-or-later
#include "coreaudio/OutputDeviceManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/ManualMainQueue.h"
#include "support/SimulatedHal.h"

namespace {

using coreaudio::AudioOutputDevice;
using coreaudio::OutputDeviceManager;
using testing::ElementsAre;

// Runs OutputDeviceManager on a simulated HAL and on a main queue that the test drives by hand.
// Construction reads the default device and the device list and then registers one listener block
// for both properties. A fired listener only queues a job, and that job refreshes the lists and
// calls the onChange callback once the test runs the queue. Tests therefore set up the HAL before
// make(), and later HAL changes show only after refresh() or a queued job.
sim::Device outputDevice(hal::AudioObjectID id, std::string uid, std::string name = "Speakers") {
  sim::Device device;
  device.id = id;
  device.uid = std::move(uid);
  device.name = std::move(name);
  return device;
}

// Keeps the order of the list, so a comparison with ElementsAre checks the order as well as the
// contents.
std::vector<std::string> uids(const std::vector<AudioOutputDevice>& devices) {
  std::vector<std::string> result;
  for (const auto& d : devices) result.push_back(d.uid);
  return result;
}

class OutputDeviceManagerTest : public testing::Test {
 protected:
  std::shared_ptr<OutputDeviceManager> make() { return OutputDeviceManager::make(hal, queue); }

  // Number of calls of `operation` whose arguments contain `fragment`.
  long count(const std::string& operation, const std::string& fragment = "") const {
    long n = 0;
    // The operation must match in full, since AudioObjectGetPropertyData is also the beginning of
    // AudioObjectGetPropertyDataSize. The arguments only need to contain the fragment.
    for (const auto& call : hal.calls())
      if (call.operation == operation && call.arguments.find(fragment) != std::string::npos) ++n;
    return n;
  }

  // Both are fixture members and so outlive the managers made in the test bodies, which still call
  // the HAL when they are destroyed.
  sim::SimulatedHal hal;
  sim::ManualMainQueue queue;
};

// --- refresh --------------------------------------------------------------

TEST_F(OutputDeviceManagerTest, NoDevicesGivesAnEmptyListButStillReadsTheDefault) {
  // No device has the id 42: the default is reported as the platform gives it, without being
  // looked up in the list.
  hal.setDefaultOutputDevice(42);
  auto manager = make();
  EXPECT_TRUE(manager->devices().empty());
  EXPECT_EQ(manager->defaultDeviceID(), 42u);
}

TEST_F(OutputDeviceManagerTest, ListsOutputDevicesInPlatformOrderAndSkipsTheUnusable) {
  hal.addDevice(outputDevice(10, "builtin", "Built-in Output"));
  auto inputOnly = outputDevice(11, "mic");
  // A device without output streams is an input only and is left out.
  inputOnly.outputStreams = {};
  hal.addDevice(inputOnly);
  auto twoStreams = outputDevice(12, "interface", "Interface");
  // Two streams still make a single entry in the list.
  twoStreams.outputStreams = {2, 2};
  hal.addDevice(twoStreams);
  hal.addDevice(outputDevice(13, "no-uid"));
  // A device without a readable UID is dropped, unlike one without a name, which stays in the list
  // as "Unknown".
  hal.failPropertyRead(13, hal::kAudioDevicePropertyDeviceUID, hal::kAudioObjectPropertyScopeGlobal,
                       hal::kAudioHardwareUnknownPropertyError);
  hal.addDevice(outputDevice(14, "no-config-size"));
  // The stream configuration is read in two steps, size and then data. Devices 14 and 15 fail one
  // step each, and either failure drops the device.
  hal.failPropertySize(14, hal::kAudioDevicePropertyStreamConfiguration,
                       hal::kAudioObjectPropertyScopeOutput,
                       hal::kAudioHardwareUnknownPropertyError);
  hal.addDevice(outputDevice(15, "no-config"));
  hal.failPropertyRead(15, hal::kAudioDevicePropertyStreamConfiguration,
                       hal::kAudioObjectPropertyScopeOutput,
                       hal::kAudioHardwareUnknownPropertyError);
  hal.addDevice(outputDevice(16, "nameless"));
  hal.failPropertyRead(16, hal::kAudioObjectPropertyName, hal::kAudioObjectPropertyScopeGlobal,
                       hal::kAudioHardwareUnknownPropertyError);
  auto nullName = outputDevice(17, "null-name");
  nullName.name = std::nullopt;  // success with a null reference counts as failed
  hal.addDevice(nullName);
  hal.setDefaultOutputDevice(99);  // not among the listed devices
  // Taken after the HAL is set up, so that the later comparison covers only the strings handled by
  // the manager, including those read for devices it then drops.
  const auto stringsBefore = hal::liveStringCount();

  auto manager = make();

  EXPECT_THAT(uids(manager->devices()),
              ElementsAre("builtin", "interface", "nameless", "null-name"));
  EXPECT_EQ(manager->devices()[0].name, "Built-in Output");
  EXPECT_EQ(manager->devices()[2].name, "Unknown");
  EXPECT_EQ(manager->devices()[3].name, "Unknown");
  EXPECT_EQ(manager->devices()[1].id, 12u);
  EXPECT_EQ(manager->defaultDeviceID(), 99u);
  EXPECT_EQ(hal::liveStringCount(), stringsBefore) << "every string reference is released";
}

TEST_F(OutputDeviceManagerTest, FailedSystemReadsGiveTheirDefaults) {
  hal.addDevice(outputDevice(10, "builtin"));
  hal.setDefaultOutputDevice(10);
  // A device and a default do exist, so the zero and the empty list below can only come from the
  // failed reads.
  hal.failPropertyRead(hal::kAudioObjectSystemObject,
                       hal::kAudioHardwarePropertyDefaultOutputDevice,
                       hal::kAudioObjectPropertyScopeGlobal, hal::kAudioHardwareUnspecifiedError);
  hal.failPropertyRead(hal::kAudioObjectSystemObject, hal::kAudioHardwarePropertyDevices,
                       hal::kAudioObjectPropertyScopeGlobal, hal::kAudioHardwareUnspecifiedError);
  auto manager = make();
  EXPECT_EQ(manager->defaultDeviceID(), 0u);
  EXPECT_TRUE(manager->devices().empty());
  // Size first, then the ids with exactly the room of the listed count.
  EXPECT_EQ(count("AudioObjectGetPropertyDataSize", "dev#"), 1);
  // One device is present, so the room is that of one four-byte id.
  EXPECT_EQ(count("AudioObjectGetPropertyData", "dev#/glob/0, qualifier=0, room=4"), 1);
}

struct TransportCase {
  const char* code;
  const char* name;
};

TEST_F(OutputDeviceManagerTest, MapsTransportCodesToTheirNames) {
  // Codes are four bytes long, hence the trailing spaces in "usb " and "pci ". The last entry
  // spells out four zero bytes so that all four indices used below hold part of the code.
  const TransportCase cases[] = {
      {"bltn", "Built-in"}, {"blue", "Bluetooth"}, {"blea", "Bluetooth"},   {"airp", "AirPlay"},
      {"usb ", "USB"},      {"hdmi", "HDMI"},      {"dprt", "DisplayPort"}, {"virt", "Virtual"},
      {"grup", "Virtual"},  {"pci ", "Other"},     {"thun", "Other"},       {"\0\0\0\0", "Other"}};
  hal::AudioObjectID id = 100;
  for (const auto& c : cases) {
    // Ids are unique but UIDs repeat, for instance "dev-Bluetooth" for both "blue" and "blea". The
    // size check below thus also needs devices with the same UID to stay separate entries.
    auto device = outputDevice(id++, std::string("dev-") + c.name);
    // Packs the code with its first character highest, so "usb " becomes 0x75736220. Each char
    // goes through uint8_t first, because a negative char would be sign-extended and set the bits
    // of its neighbours.
    device.transport = (std::uint32_t(std::uint8_t(c.code[0])) << 24) |
                       (std::uint32_t(std::uint8_t(c.code[1])) << 16) |
                       (std::uint32_t(std::uint8_t(c.code[2])) << 8) |
                       std::uint32_t(std::uint8_t(c.code[3]));
    hal.addDevice(device);
  }
  auto failing = outputDevice(id, "failed-read");
  // The stored type is USB, so a result of "Other" can only come from the failed read and not from
  // the code.
  failing.transport = hal::kAudioDeviceTransportTypeUSB;
  hal.addDevice(failing);
  hal.failPropertyRead(id, hal::kAudioDevicePropertyTransportType,
                       hal::kAudioObjectPropertyScopeGlobal,
                       hal::kAudioHardwareUnknownPropertyError);

  auto manager = make();
  // The extra one is the device whose read fails. The list keeps the platform's order, so entry i
  // belongs to cases[i] and the failing device comes last.
  ASSERT_EQ(manager->devices().size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(manager->devices()[i].transport, cases[i].name) << "code '" << cases[i].code << "'";
  EXPECT_EQ(manager->devices().back().transport, "Other");
}

TEST_F(OutputDeviceManagerTest, FindsTheFirstDeviceWithAUid) {
  hal.addDevice(outputDevice(10, "same", "First"));
  hal.addDevice(outputDevice(11, "same", "Second"));
  hal.addDevice(outputDevice(12, "caf\u00E9"));
  auto manager = make();
  // With two devices under the same UID, the one listed earlier wins.
  EXPECT_EQ(manager->device("same")->name, "First");
  EXPECT_EQ(manager->device("cafe\u0301")->id, 12u) << "UIDs compare by canonical equivalence";
  EXPECT_FALSE(manager->device("missing").has_value());
}

// --- equality and hashing -----------------------------------------------------

TEST(AudioOutputDevice, EqualWhenAllFieldsAreCanonicallyEqual) {
  // The two values have the same id and transport, and their UIDs and names differ only in being
  // precomposed or decomposed.
  const AudioOutputDevice precomposed{7, "uid-\u00E9", "Caf\u00E9 \uD55C", "USB"};
  const AudioOutputDevice decomposed{7, "uid-e\u0301", "Cafe\u0301 \u1112\u1161\u11AB", "USB"};
  EXPECT_EQ(precomposed, decomposed);
  EXPECT_EQ(std::hash<AudioOutputDevice>{}(precomposed),
            std::hash<AudioOutputDevice>{}(decomposed));
  // The lookup uses the hash first and equality second, so it finds the decomposed value only if
  // both treat the two spellings alike.
  std::unordered_set<AudioOutputDevice> set{precomposed};
  EXPECT_TRUE(set.contains(decomposed));

  // Each of these differs from the first value in exactly one field: id, UID, name, then
  // transport.
  EXPECT_NE(precomposed, (AudioOutputDevice{8, "uid-\u00E9", "Caf\u00E9 \uD55C", "USB"}));
  EXPECT_NE(precomposed, (AudioOutputDevice{7, "uid-e", "Caf\u00E9 \uD55C", "USB"}));
  EXPECT_NE(precomposed, (AudioOutputDevice{7, "uid-\u00E9", "Cafe", "USB"}));
  EXPECT_NE(precomposed, (AudioOutputDevice{7, "uid-\u00E9", "Caf\u00E9 \uD55C", "HDMI"}));
}

// --- observation ----------------------------------------------------------

TEST_F(OutputDeviceManagerTest, TellsObserversOnlyOfRealChanges) {
  hal.addDevice(outputDevice(10, "builtin", "Speakers"));
  hal.setDefaultOutputDevice(10);
  auto manager = make();
  int devicesChanged = 0, defaultChanged = 0, onChangeChanged = 0;
  // The first function reads the value to be watched and the second counts its changes. A watch is
  // not used up by its first notification, as the count of two at the end of the test shows.
  auto devicesWatch = obs::track([&] { (void)manager->devices(); }, [&] { ++devicesChanged; });
  auto defaultWatch =
      obs::track([&] { (void)manager->defaultDeviceID(); }, [&] { ++defaultChanged; });
  auto onChangeWatch = obs::track([&] { (void)manager->onChange(); }, [&] { ++onChangeChanged; });

  manager->refresh();
  EXPECT_EQ(devicesChanged, 0) << "same devices";
  EXPECT_EQ(defaultChanged, 0) << "same default";

  hal.renameDevice(10, "Desk Speakers");
  manager->refresh();
  EXPECT_EQ(devicesChanged, 1) << "a rename makes the lists unequal";
  EXPECT_EQ(manager->devices()[0].name, "Desk Speakers");

  // Only the default changes here, so the count for the device list has to stay at one.
  hal.setDefaultOutputDevice(0);
  manager->refresh();
  EXPECT_EQ(defaultChanged, 1);
  EXPECT_EQ(devicesChanged, 1);

  manager->setOnChange([] {});
  manager->setOnChange([] {});
  EXPECT_EQ(onChangeChanged, 2) << "callbacks are never compared";
}

TEST_F(OutputDeviceManagerTest, EquivalentNamesDoNotNotify) {
  hal.addDevice(outputDevice(10, "builtin", "Caf\u00E9"));
  auto manager = make();
  int changed = 0;
  auto watch = obs::track([&] { (void)manager->devices(); }, [&] { ++changed; });
  // The bytes of the name change but the text stays canonically equal, so the refreshed list
  // equals the old one and observers hear nothing.
  hal.renameDevice(10, "Cafe\u0301");
  manager->refresh();
  EXPECT_EQ(changed, 0);
}

// --- listeners and the main-thread job ------------------------------------------

TEST_F(OutputDeviceManagerTest, ConstructionRefreshesThenRegistersOneBlockForBothProperties) {
  hal.addDevice(outputDevice(10, "builtin"));
  auto manager = make();
  const auto calls = hal.calls();
  // Guards the accesses below to the first call and the last two.
  ASSERT_GE(calls.size(), 3u);
  // Object 1 is the system object. The default device is read before anything else, and the
  // registrations come last. They are indexed from the end because the number of reads in between
  // depends on the devices.
  EXPECT_EQ(calls.front().text(),
            "AudioObjectGetPropertyData(1, dOut/glob/0, qualifier=0, room=4)");
  EXPECT_EQ(calls[calls.size() - 2].text(),
            "AudioObjectAddPropertyListenerBlock(1, dOut/glob/0, queue=none, block#1)");
  EXPECT_EQ(calls.back().text(),
            "AudioObjectAddPropertyListenerBlock(1, dev#/glob/0, queue=none, block#1)");
  const auto listeners = hal.listeners();
  ASSERT_EQ(listeners.size(), 2u);
  // Sharing one block means that either property triggers the same full refresh.
  EXPECT_EQ(listeners[0].block, listeners[1].block);
}

TEST_F(OutputDeviceManagerTest, NotificationsFromAPlatformThreadRefreshOnTheMainQueueInOrder) {
  hal.addDevice(outputDevice(10, "builtin"));
  hal.setDefaultOutputDevice(10);
  auto manager = make();
  std::vector<std::string> seen;
  // The test's own thread runs the queue below, so it stands for the main thread.
  const auto mainThread = std::this_thread::get_id();
  manager->setOnChange([&] {
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    seen.push_back(std::to_string(manager->defaultDeviceID()) + ":" +
                   std::to_string(manager->devices().size()));
  });

  // Both changes are in place before either listener fires, so each of the two jobs finds default
  // 11 and two devices, which gives "11:2" twice.
  hal.addDevice(outputDevice(11, "usb"));
  hal.setDefaultOutputDevice(11);
  hal.fireListeners(hal::kAudioHardwarePropertyDefaultOutputDevice);
  hal.fireListeners(hal::kAudioHardwarePropertyDevices);
  EXPECT_TRUE(seen.empty()) << "nothing runs on the platform thread";
  EXPECT_EQ(queue.pendingCount(), 2u) << "notifications are not merged";

  // Drops the reads made by construction, so the count below covers only the refreshes of the
  // queued jobs.
  hal.clearCalls();
  queue.runPending();
  EXPECT_THAT(seen, ElementsAre("11:2", "11:2"));
  EXPECT_EQ(count("AudioObjectGetPropertyData", "dOut"), 2) << "one refresh per notification";
}

TEST_F(OutputDeviceManagerTest, APendingJobDoesNothingOnceTheCatalogueIsGone) {
  hal.addDevice(outputDevice(10, "builtin"));
  auto manager = make();
  int calls = 0;
  manager->setOnChange([&] { ++calls; });
  hal.fireListeners(hal::kAudioHardwarePropertyDevices);
  ASSERT_EQ(queue.pendingCount(), 1u);

  // If the queued job owned the manager, reset() would drop just one of two references and the
  // weak pointer would not expire.
  std::weak_ptr<OutputDeviceManager> weak = manager;
  manager.reset();
  EXPECT_TRUE(weak.expired()) << "the pending job does not keep the catalogue alive";
  // Destruction has just logged the removal of the listeners. Clearing it lets the empty log below
  // speak for the pending job alone.
  hal.clearCalls();
  queue.runPending();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(hal.calls().empty());
}

TEST_F(OutputDeviceManagerTest, DestructionRemovesBothRegistrationsWithTheRegisteredBlock) {
  auto manager = make();
  hal.clearCalls();
  manager.reset();
  std::vector<std::string> texts;
  for (const auto& call : hal.calls()) texts.push_back(call.text());
  // A removal has to name the same property address, queue and block as the registration, since
  // Core Audio identifies a listener by them.
  EXPECT_THAT(
      texts,
      ElementsAre("AudioObjectRemovePropertyListenerBlock(1, dOut/glob/0, queue=none, block#1)",
                  "AudioObjectRemovePropertyListenerBlock(1, dev#/glob/0, queue=none, block#1)"));
  EXPECT_TRUE(hal.listeners().empty());
}

TEST_F(OutputDeviceManagerTest, AFailedRegistrationIsIgnored) {
  // Set before make(), because registration is part of construction. The list is filled before
  // that step, so it is complete even though no listener exists.
  hal.setStatus("AudioObjectAddPropertyListenerBlock", hal::kAudioHardwareIllegalOperationError);
  hal.addDevice(outputDevice(10, "builtin"));
  auto manager = make();
  EXPECT_EQ(manager->devices().size(), 1u);
  EXPECT_TRUE(hal.listeners().empty());
  manager.reset();  // removal fails too, quietly
}

}  // namespace
