// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records, ids, status codes and constants of our audio-hardware interface.
//
// The shapes follow an object/property audio HAL: every audio object (the system,
// a device, a tap) has a 32-bit id, and its properties are addressed by a
// four-character selector, a scope and an element. Backends (PipeWire, the
// simulated HAL of the tests) speak exactly these records.

#include <cstddef>
#include <cstdint>

namespace hal {

using AudioObjectID = std::uint32_t;
using OSStatus = std::int32_t;

// Packs four ASCII characters, the first in the most significant byte.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) |
         (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

// Status codes. 0 is success; the others are four-character codes as well.
inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(fourCharCode("stop"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(fourCharCode("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(fourCharCode("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(fourCharCode("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(fourCharCode("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(fourCharCode("!obj"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(fourCharCode("!dev"));
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus(fourCharCode("unop"));
inline constexpr OSStatus kAudioDevicePermissionsError = OSStatus(fourCharCode("!hog"));
// Our own reasons for refusing a start, so that the error line says which:
// the routing journal cannot be written, or no routing guardian can run. In
// both cases no other application's stream is moved (a crash could not be
// undone). The README lists them.
inline constexpr OSStatus kRoutingJournalUnwritableError = OSStatus(fourCharCode("!jnl"));
inline constexpr OSStatus kRoutingGuardianMissingError = OSStatus(fourCharCode("!grd"));

// Scopes and the one element used.
inline constexpr std::uint32_t kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr std::uint32_t kAudioObjectPropertyScopeInput = fourCharCode("inpt");
inline constexpr std::uint32_t kAudioObjectPropertyScopeOutput = fourCharCode("outp");
inline constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;

// Selectors.
inline constexpr std::uint32_t kAudioHardwarePropertyDefaultOutputDevice = fourCharCode("dOut");
inline constexpr std::uint32_t kAudioHardwarePropertyDevices = fourCharCode("dev#");
inline constexpr std::uint32_t kAudioHardwarePropertyTranslatePIDToProcessObject =
    fourCharCode("id2p");
// The processes that play now, and each one's application identifier: the
// name the sound server knows the application by.
inline constexpr std::uint32_t kAudioHardwarePropertyProcessObjectList = fourCharCode("prs#");
inline constexpr std::uint32_t kAudioProcessPropertyBundleID = fourCharCode("pbid");
inline constexpr std::uint32_t kAudioDevicePropertyStreamConfiguration = fourCharCode("slay");
inline constexpr std::uint32_t kAudioDevicePropertyDeviceUID = fourCharCode("uid ");
inline constexpr std::uint32_t kAudioObjectPropertyName = fourCharCode("lnam");
inline constexpr std::uint32_t kAudioDevicePropertyTransportType = fourCharCode("tran");
inline constexpr std::uint32_t kAudioTapPropertyFormat = fourCharCode("tfmt");
inline constexpr std::uint32_t kAudioDevicePropertyStreamFormat = fourCharCode("sfmt");
inline constexpr std::uint32_t kAudioDevicePropertyBufferFrameSize = fourCharCode("fsiz");
// Of the system object: which sound server answers, a UInt32 of the values
// below. A backend that cannot tell does not answer it (read as "running").
inline constexpr std::uint32_t kAudioHardwarePropertySoundServer = fourCharCode("srvr");
inline constexpr std::uint32_t kSoundServerRunning = 0;                     // ours answers
inline constexpr std::uint32_t kSoundServerMissing = fourCharCode("!srv");  // none answers
// Another server has the applications' sound (PulseAudio where PipeWire is needed).
inline constexpr std::uint32_t kSoundServerForeign = fourCharCode("!pa ");

// Transport codes ("tran").
inline constexpr std::uint32_t kAudioDeviceTransportTypeBuiltIn = fourCharCode("bltn");
inline constexpr std::uint32_t kAudioDeviceTransportTypeBluetooth = fourCharCode("blue");
inline constexpr std::uint32_t kAudioDeviceTransportTypeBluetoothLE = fourCharCode("blea");
inline constexpr std::uint32_t kAudioDeviceTransportTypeAirPlay = fourCharCode("airp");
inline constexpr std::uint32_t kAudioDeviceTransportTypeUSB = fourCharCode("usb ");
inline constexpr std::uint32_t kAudioDeviceTransportTypeHDMI = fourCharCode("hdmi");
inline constexpr std::uint32_t kAudioDeviceTransportTypeDisplayPort = fourCharCode("dprt");
inline constexpr std::uint32_t kAudioDeviceTransportTypeVirtual = fourCharCode("virt");
inline constexpr std::uint32_t kAudioDeviceTransportTypeAggregate = fourCharCode("grup");
inline constexpr std::uint32_t kAudioDeviceTransportTypePCI = fourCharCode("pci ");
inline constexpr std::uint32_t kAudioDeviceTransportTypeThunderbolt = fourCharCode("thun");

// Format ids and flags.
inline constexpr std::uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 0x1;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 0x8;
inline constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = 0x20;

struct AudioObjectPropertyAddress {
  std::uint32_t mSelector;
  std::uint32_t mScope;
  std::uint32_t mElement;
  friend bool operator==(const AudioObjectPropertyAddress&,
                         const AudioObjectPropertyAddress&) = default;
};

// The 40-byte stream format record.
struct AudioStreamBasicDescription {
  double mSampleRate;
  std::uint32_t mFormatID;
  std::uint32_t mFormatFlags;
  std::uint32_t mBytesPerPacket;
  std::uint32_t mFramesPerPacket;
  std::uint32_t mBytesPerFrame;
  std::uint32_t mChannelsPerFrame;
  std::uint32_t mBitsPerChannel;
  std::uint32_t mReserved;
  friend bool operator==(const AudioStreamBasicDescription&,
                         const AudioStreamBasicDescription&) = default;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct AudioBuffer {
  std::uint32_t mNumberChannels;
  std::uint32_t mDataByteSize;  // bytes
  void* mData;                  // may be null
};

// A count of buffers followed by that many AudioBuffer entries. Like the platform
// record it is variable-length: allocate with byteSizeForBuffers(n) bytes.
struct AudioBufferList {
  std::uint32_t mNumberBuffers;
  AudioBuffer mBuffers[1];

  static constexpr std::size_t byteSizeForBuffers(std::uint32_t count) {
    return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (count == 0 ? 1 : count);
  }
  AudioBuffer* buffers() { return mBuffers; }
  const AudioBuffer* buffers() const { return mBuffers; }
};

// Time stamps handed to the IO block. Where the sample time is valid, it
// counts the frames of the device's clock: a cycle whose sample time is not
// the previous one's plus its frames follows a gap (the graph slept, or
// cycles went by without us), which the render path takes as a fresh start.
inline constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
struct AudioTimeStamp {
  double mSampleTime = 0;
  std::uint64_t mHostTime = 0;
  std::uint32_t mFlags = 0;
};

}  // namespace hal
