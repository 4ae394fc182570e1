// SPDX-License-Identifier: GPL-3.0-or-later
// A small process that uses the PipeWire backend directly: lists the
// catalogue, or routes every other application through a gain on one device
// until it is killed or its time is up. Integration tests run it as the
// "other process" (crash journal, exclusion) and people run it by hand.
//
//   thrummer_hal_tool list
//   thrummer_hal_tool run DEVICE_UID GAIN SECONDS   (SECONDS 0: until killed)

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coreaudio/AggregateDevice.h"
#include "integration/support/GainBlock.h"
#include "platform/hal/pipewire/PipeWireHardware.h"

namespace {

// SIGTERM and SIGINT, blocked in every thread and taken by the main one.
sigset_t gStopSignals;

// Element 0 is the main element, so callers only choose the selector and, for stream properties, a
// scope.
hal::AudioObjectPropertyAddress address(
    std::uint32_t selector, std::uint32_t scope = hal::kAudioObjectPropertyScopeGlobal) {
  return {selector, scope, 0};
}

// Reads one string property; a failed read gives "?" so that a listing line still prints.
std::string text(hal::AudioHardware& hw, hal::AudioObjectID id, std::uint32_t selector) {
  hal::CFStringRef ref = nullptr;
  std::uint32_t size = sizeof(ref);
  if (hw.getPropertyData(id, address(selector), 0, nullptr, size, &ref) != 0) return "?";
  std::string value = hal::stringValue(ref);
  // The text is copied into value first, because the reference is given up here.
  hal::releaseString(ref);
  return value;
}

int list(hal::AudioHardware& hw) {
  std::uint32_t size = 0;
  hw.getPropertyDataSize(1, address(hal::kAudioHardwarePropertyDevices), 0, nullptr, size);
  // The size query reports bytes and an object ID takes 4, so 12 bytes make room for three
  // devices. If size stays 0, the loop below prints nothing.
  std::vector<hal::AudioObjectID> ids(size / 4);
  hw.getPropertyData(1, address(hal::kAudioHardwarePropertyDevices), 0, nullptr, size, ids.data());
  hal::AudioObjectID def = 0;
  std::uint32_t defSize = 4;
  hw.getPropertyData(1, address(hal::kAudioHardwarePropertyDefaultOutputDevice), 0, nullptr,
                     defSize, &def);
  for (auto id : ids) {
    std::uint32_t tran = 0, tranSize = 4;
    hw.getPropertyData(id, address(hal::kAudioDevicePropertyTransportType), 0, nullptr, tranSize,
                       &tran);
    hal::AudioBufferList layout{};
    std::uint32_t layoutSize = sizeof(layout);
    hw.getPropertyData(
        id,
        address(hal::kAudioDevicePropertyStreamConfiguration, hal::kAudioObjectPropertyScopeOutput),
        0, nullptr, layoutSize, &layout);
    // The transport type packs four characters, highest byte first: 0x75736220 prints as "usb ".
    // The final 0 ends the string for printf.
    char code[5] = {char(tran >> 24), char(tran >> 16), char(tran >> 8), char(tran), 0};
    std::printf("%u%s uid=%s name=%s tran=%s ch=%u\n", id, id == def ? "*" : "",
                text(hw, id, hal::kAudioDevicePropertyDeviceUID).c_str(),
                text(hw, id, hal::kAudioObjectPropertyName).c_str(), code,
                layout.mNumberBuffers ? layout.mBuffers[0].mNumberChannels : 0);
  }
  return 0;
}

// Builds the chain in order of dependence: tap, aggregate device around it, IO proc on that
// device, start. It then blocks until told to end and takes the chain down in reverse. A failed
// tap, aggregate or start undoes what was already built and returns 1.
int run(hal::AudioHardware& hw, const std::string& uid, float gain, double seconds) {
  std::int32_t pid = ::getpid();
  hal::AudioObjectID self = 0;
  std::uint32_t size = 4;
  // The process ID goes in as the 4-byte qualifier; self stays 0 if no process object comes back.
  hw.getPropertyData(1, address(hal::kAudioHardwarePropertyTranslatePIDToProcessObject), 4, &pid,
                     size, &self);
  // Leaving ourselves out keeps our own output from being tapped and amplified again. With self at
  // 0 the exclusion list is empty.
  auto description = hal::CATapDescription::stereoGlobalTapButExcludeProcesses(
      self ? std::vector<hal::AudioObjectID>{self} : std::vector<hal::AudioObjectID>{});
  description.setUUID("5A1F0000-0000-4000-8000-000000000001");
  description.setName("Thrummer");
  description.setPrivate(true);
  // Applications are silenced on their normal path while tapped, so listeners don't hear the
  // original next to the processed sound.
  description.setMuteBehavior(hal::kCATapMutedWhenTapped);
  hal::AudioObjectID tap = 0;
  if (hal::OSStatus s = hw.createProcessTap(description, tap)) {
    std::fprintf(stderr, "createProcessTap: %d\n", s);
    return 1;
  }
  // The aggregate ties the output device, by uid, to the tap, by the UUID set above.
  const hal::Dictionary aggregateDescription = coreaudio::AggregateDevice::description(
      coreaudio::AggregateDevice::makeUID(), uid, description.uuid);
  hal::AudioObjectID device = 0;
  if (hal::OSStatus s = hw.createAggregateDevice(aggregateDescription, device)) {
    std::fprintf(stderr, "createAggregateDevice: %d\n", s);
    hw.destroyProcessTap(tap);
    return 1;
  }
  hal::AudioStreamBasicDescription in{}, out{};
  std::uint32_t fs = sizeof(in);
  hw.getPropertyData(
      device, address(hal::kAudioDevicePropertyStreamFormat, hal::kAudioObjectPropertyScopeInput),
      0, nullptr, fs, &in);
  fs = sizeof(out);
  hw.getPropertyData(
      device, address(hal::kAudioDevicePropertyStreamFormat, hal::kAudioObjectPropertyScopeOutput),
      0, nullptr, fs, &out);
  std::fprintf(stderr, "formats: in %g Hz %u ch, out %g Hz %u ch\n", in.mSampleRate,
               in.mChannelsPerFrame, out.mSampleRate, out.mChannelsPerFrame);
  hal::AudioDeviceIOProcID proc = 0;
  // The gain is captured by value, so the block refers to no local of this function.
  hw.createIOProcIDWithBlock(
      proc, device, nullptr,
      [gain](const hal::AudioTimeStamp*, const hal::AudioBufferList* input,
             const hal::AudioTimeStamp*, hal::AudioBufferList* output,
             const hal::AudioTimeStamp*) { itest::applyGain(gain, input, output); });
  if (hal::OSStatus s = hw.deviceStart(device, proc)) {
    std::fprintf(stderr, "deviceStart: %d\n", s);
    hw.destroyIOProcID(device, proc);
    hw.destroyAggregateDevice(device);
    hw.destroyProcessTap(tap);
    return 1;
  }
  std::printf("running\n");
  // Stdout to a pipe is buffered; without the flush, a parent waiting for this line would not see
  // it while we sleep.
  std::fflush(stdout);
  // Asleep until a signal or the time is up: a tool that polled would spoil
  // the wake-up counts measured on it.
  if (seconds > 0) {
    const auto whole = std::chrono::duration<double>(seconds);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(whole);
    // The limit needs whole seconds and the remainder apart: 2.5 becomes 2 s and 500000000 ns.
    timespec limit{
        time_t(secs.count()),
        long(std::chrono::duration_cast<std::chrono::nanoseconds>(whole - secs).count())};
    // A timeout also returns -1, but with errno EAGAIN, which ends the loop; only an interrupted
    // wait is repeated.
    while (sigtimedwait(&gStopSignals, nullptr, &limit) < 0 && errno == EINTR) {
    }
  } else {
    int signal = 0;
    sigwait(&gStopSignals, &signal);
  }
  hw.deviceStop(device, proc);
  hw.destroyIOProcID(device, proc);
  hw.destroyAggregateDevice(device);
  hw.destroyProcessTap(tap);
  std::printf("stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sigemptyset(&gStopSignals);
  sigaddset(&gStopSignals, SIGTERM);
  sigaddset(&gStopSignals, SIGINT);
  // This must come before the backend is made: threads inherit the mask of their creator, and a
  // stop signal delivered to an unblocked thread would end the process without the teardown in
  // run.
  pthread_sigmask(SIG_BLOCK, &gStopSignals, nullptr);
  auto hw = hal::pipewire::makePipeWireHardware();
  if (argc >= 2 && std::strcmp(argv[1], "list") == 0) return list(*hw);
  // Text that is not a number parses as 0: a gain of 0, or a run with no time limit.
  if (argc >= 5 && std::strcmp(argv[1], "run") == 0)
    return run(*hw, argv[2], std::strtof(argv[3], nullptr), std::strtod(argv[4], nullptr));
  std::fprintf(stderr, "usage: %s list | run DEVICE_UID GAIN SECONDS\n", argv[0]);
  return 2;
}
