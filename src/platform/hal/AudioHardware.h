// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Our audio-hardware interface: property reads and listeners on audio objects,
// process taps, private aggregate devices and IO procs on a device.
//
// One AudioHardware object is handed to the device layer and the engine (no
// globals), so tests use the simulated HAL and the product the PipeWire one.
//
// Threads: every call except the IO block is made on the main thread. Listener
// blocks are called on a platform thread of the backend; the IO block is called
// on the backend's real-time data thread, once per cycle, never overlapping.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/hal/HalTypes.h"

namespace hal {

// A platform string reference. Text properties are read as a pointer-sized
// value holding one of these; the reader owns the reference and releases it.
struct StringObject;
using CFStringRef = const StringObject*;

// Makes a new reference holding a copy of `text` (backends use it to answer
// text properties).
CFStringRef createString(std::string_view text);
// The UTF-8 text of a reference (empty for null).
std::string stringValue(CFStringRef ref);
// Releases a reference made by createString; null is ignored.
void releaseString(CFStringRef ref);
// Number of references not yet released, for leak checks in tests.
std::int64_t liveStringCount();

// The description a process tap is created from.
struct CATapDescription {
  // A stereo mix of every process's output except those listed.
  static CATapDescription stereoGlobalTapButExcludeProcesses(std::vector<AudioObjectID> processes);

  std::vector<AudioObjectID> processes;  // excluded process objects
  bool exclusive = true;                 // the list names processes to leave out
  bool mono = false;                     // false: mixed down to two channels
  std::string uuid;                      // upper-case standard UUID text
  std::string name;
  bool isPrivate = false;  // visible to the creating process only
  int muteBehavior = 0;    // 0 unmuted, 1 muted, 2 muted while tapped
  // Applications by their identifier (the name the session knows them by):
  // with `applicationsExclusive` the tap leaves the listed ones out, without
  // it the tap takes only the listed ones. An empty exclusive list leaves
  // nothing out.
  std::vector<std::string> applications;
  bool applicationsExclusive = true;
  // The tap carries on the run of the one destroyed just before it (the same
  // processing on another output): a stream the user moved elsewhere from
  // that run stays where the user put it. Without it the tap takes every
  // stream it is described to take.
  bool continuesPrevious = false;

  void setUUID(std::string text) { uuid = std::move(text); }
  void setName(std::string text) { name = std::move(text); }
  void setPrivate(bool on) { isPrivate = on; }
  void setMuteBehavior(int behaviour) { muteBehavior = behaviour; }
};
inline constexpr int kCATapUnmuted = 0;
inline constexpr int kCATapMuted = 1;
inline constexpr int kCATapMutedWhenTapped = 2;

// An ordered dictionary with text keys, as handed to aggregate-device creation.
// Values are text, booleans or lists of dictionaries.
class Dictionary {
 public:
  using List = std::vector<Dictionary>;
  using Value = std::variant<std::string, bool, List>;
  struct Entry {
    std::string key;
    Value value;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries) : entries_(entries) {}

  // Appends (or replaces in place) the value of `key`, keeping insertion order.
  void set(std::string key, Value value);
  const Value* find(std::string_view key) const;
  const std::string* text(std::string_view key) const;
  const bool* boolean(std::string_view key) const;
  const List* list(std::string_view key) const;
  const std::vector<Entry>& entries() const { return entries_; }

  friend bool operator==(const Dictionary&, const Dictionary&) = default;

 private:
  std::vector<Entry> entries_;
};

// Keys of the aggregate-device description.
inline constexpr const char* kAudioAggregateDeviceNameKey = "name";
inline constexpr const char* kAudioAggregateDeviceUIDKey = "uid";
inline constexpr const char* kAudioAggregateDeviceMainSubDeviceKey = "master";
inline constexpr const char* kAudioAggregateDeviceIsPrivateKey = "private";
inline constexpr const char* kAudioAggregateDeviceIsStackedKey = "stacked";
inline constexpr const char* kAudioAggregateDeviceSubDeviceListKey = "subdevices";
inline constexpr const char* kAudioAggregateDeviceTapListKey = "taps";
inline constexpr const char* kAudioAggregateDeviceTapAutoStartKey = "tapautostart";
inline constexpr const char* kAudioSubDeviceUIDKey = "uid";
inline constexpr const char* kAudioSubTapUIDKey = "uid";
inline constexpr const char* kAudioSubTapDriftCompensationKey = "drift";

// Called on a platform thread with the addresses that changed.
using AudioObjectPropertyListener =
    std::function<void(std::uint32_t addressCount, const AudioObjectPropertyAddress* addresses)>;
// Registrations are identified by the very block registered.
using AudioObjectPropertyListenerBlock = std::shared_ptr<const AudioObjectPropertyListener>;

// Called on the real-time thread once per IO cycle: current time, input list,
// input time, output list, output time. Must be real-time safe.
using AudioDeviceIOBlock = std::function<void(
    const AudioTimeStamp* now, const AudioBufferList* input, const AudioTimeStamp* inputTime,
    AudioBufferList* output, const AudioTimeStamp* outputTime)>;
// Identifies an installed IO block on a device; 0 is never a valid id.
using AudioDeviceIOProcID = std::uint64_t;

// A dispatch queue for listener delivery. This system always passes none, so
// the backend calls the listener on a thread of its own.
struct DispatchQueue;

class AudioHardware {
 public:
  virtual ~AudioHardware() = default;

  // Property data size. `qualifier` may be null with qualifierSize 0.
  virtual OSStatus getPropertyDataSize(AudioObjectID object,
                                       const AudioObjectPropertyAddress& address,
                                       std::uint32_t qualifierSize, const void* qualifier,
                                       std::uint32_t& outDataSize) = 0;
  // Property data: ioDataSize is the room in `outData` on entry, the bytes written on return.
  virtual OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   std::uint32_t qualifierSize, const void* qualifier,
                                   std::uint32_t& ioDataSize, void* outData) = 0;

  virtual OSStatus addPropertyListenerBlock(AudioObjectID object,
                                            const AudioObjectPropertyAddress& address,
                                            DispatchQueue* queue,
                                            AudioObjectPropertyListenerBlock listener) = 0;
  virtual OSStatus removePropertyListenerBlock(AudioObjectID object,
                                               const AudioObjectPropertyAddress& address,
                                               DispatchQueue* queue,
                                               AudioObjectPropertyListenerBlock listener) = 0;

  virtual OSStatus createProcessTap(const CATapDescription& description,
                                    AudioObjectID& outTapID) = 0;
  virtual OSStatus destroyProcessTap(AudioObjectID tapID) = 0;
  // Gives a live tap a new description. Only the applications it takes may
  // change; what it already took and no longer takes plays on as if the tap
  // were gone, at once.
  virtual OSStatus setProcessTapDescription(AudioObjectID tapID,
                                            const CATapDescription& description) = 0;

  virtual OSStatus createAggregateDevice(const Dictionary& description,
                                         AudioObjectID& outDeviceID) = 0;
  // Also ends every IO proc still installed on the device, as destroyIOProcID
  // does (the engine relies on this when starting the device fails).
  virtual OSStatus destroyAggregateDevice(AudioObjectID deviceID) = 0;

  // `queue` none: the block runs on the device's own IO thread.
  virtual OSStatus createIOProcIDWithBlock(AudioDeviceIOProcID& outProcID, AudioObjectID device,
                                           DispatchQueue* queue, AudioDeviceIOBlock block) = 0;
  virtual OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
  virtual OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
  // After this returns no cycle of the block is running or will run, and the
  // backend has released its copy of the block.
  virtual OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
};

}  // namespace hal
