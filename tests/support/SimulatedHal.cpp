// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SimulatedHal.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace sim {
namespace {

using hal::AudioObjectID;
using hal::AudioObjectPropertyAddress;
using hal::OSStatus;

// Stands in for the audio hardware API with lists in memory, so tests can script devices and
// failures, drive IO cycles and read back the calls made. Each hardware call takes the one mutex,
// records itself, returns an injected status if there is one, and only then checks its arguments
// and touches the lists. Property reads get their value from answer(). IO cycles collect the
// started blocks under the lock and run them without it on another thread, while destroying a proc
// can wait on the condition variable until no cycle is running.
std::string code(std::uint32_t value) {
  std::string text;
  // Takes the highest byte first, so 0x676C6F62 reads as "glob".
  for (int shift = 24; shift >= 0; shift -= 8)
    text.push_back(static_cast<char>((value >> shift) & 0xFF));
  return text;
}

std::string describe(const AudioObjectPropertyAddress& address) {
  return code(address.mSelector) + "/" + code(address.mScope) + "/" +
         std::to_string(address.mElement);
}

template <class T>
std::vector<std::byte> bytesOf(const T& value) {
  std::vector<std::byte> bytes(sizeof(T));
  // Copies the raw object representation, so T must be trivially copyable.
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

std::string describe(const std::vector<AudioObjectID>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
  return text + "]";
}

// The applications a description names, only when it names any or takes
// only some (what older call logs hold stays as it was).
std::string describeApplications(const hal::CATapDescription& description) {
  // No names with the exclusive flag set adds nothing to the log, while no names with the flag
  // clear still prints ", only=[]".
  if (description.applications.empty() && description.applicationsExclusive) return "";
  std::string text = description.applicationsExclusive ? ", leave out=[" : ", only=[";
  for (std::size_t i = 0; i < description.applications.size(); ++i)
    text += (i ? "," : "") + description.applications[i];
  return text + "]";
}

}  // namespace

hal::AudioStreamBasicDescription floatFormat(double sampleRateInHz, std::uint32_t channels,
                                             bool interleaved) {
  hal::AudioStreamBasicDescription format{};
  format.mSampleRate = sampleRateInHz;
  format.mFormatID = hal::kAudioFormatLinearPCM;
  format.mFormatFlags = hal::kAudioFormatFlagIsFloat | hal::kAudioFormatFlagIsPacked |
                        (interleaved ? 0 : hal::kAudioFormatFlagIsNonInterleaved);
  // An interleaved frame holds one sample for each channel, so stereo takes 4 * 2 = 8 bytes.
  // Without interleaving each buffer carries a single channel, and its frame is 4 bytes whatever
  // the channel count.
  format.mBytesPerFrame = interleaved ? 4 * channels : 4;
  format.mBytesPerPacket = format.mBytesPerFrame;
  format.mFramesPerPacket = 1;
  format.mChannelsPerFrame = channels;
  format.mBitsPerChannel = 32;
  return format;
}

std::string describe(const hal::Dictionary& dictionary) {
  std::ostringstream out;
  out << "{";
  bool first = true;
  for (const auto& entry : dictionary.entries()) {
    out << (first ? "" : ", ") << entry.key << "=";
    first = false;
    if (const auto* text = std::get_if<std::string>(&entry.value)) {
      out << *text;
    } else if (const auto* flag = std::get_if<bool>(&entry.value)) {
      out << (*flag ? "true" : "false");
    } else {
      // A value that is neither text nor flag has to be a list, as std::get throws on a mismatch.
      // Its dictionaries are printed by recursion.
      const auto& list = std::get<hal::Dictionary::List>(entry.value);
      out << "[";
      for (std::size_t i = 0; i < list.size(); ++i) out << (i ? ", " : "") << describe(list[i]);
      out << "]";
    }
  }
  out << "}";
  return out.str();
}

// What a read finds: a status, and either bytes or a text (null when none).
struct SimulatedHal::Answer {
  OSStatus status = hal::kAudioHardwareNoError;
  std::vector<std::byte> bytes;
  bool isText = false;
  std::optional<std::string> text;

  static Answer failure(OSStatus status) { return Answer{status, {}, false, std::nullopt}; }
  static Answer data(std::vector<std::byte> bytes) {
    return Answer{hal::kAudioHardwareNoError, std::move(bytes), false, std::nullopt};
  }
  static Answer string(std::optional<std::string> text) {
    return Answer{hal::kAudioHardwareNoError, {}, true, std::move(text)};
  }
  std::uint32_t size() const {
    // A text is handed out as a reference, so its size is that of the reference, however long the
    // text is and even when there is none.
    return isText ? sizeof(hal::CFStringRef) : std::uint32_t(bytes.size());
  }
};

SimulatedHal::SimulatedHal() {
  // The test's own pid translates to a process object from the start; other pids give object 0
  // until setProcessObject() names them.
  processObjects_[::getpid()] = kOwnProcessObject;
  tapFormat_ = floatFormat(48000, 2);
}

SimulatedHal::~SimulatedHal() = default;

// --- Scripting ---------------------------------------------------------------

void SimulatedHal::addDevice(Device device) {
  Lock lock(mutex_);
  devices_.push_back(std::move(device));
}

void SimulatedHal::removeDevice(AudioObjectID id) {
  Lock lock(mutex_);
  // Only the list changes: defaultOutput_ may go on naming the removed id, and no listener hears
  // of it until the test calls fireListeners().
  std::erase_if(devices_, [&](const Device& d) { return d.id == id; });
}

void SimulatedHal::renameDevice(AudioObjectID id, std::optional<std::string> name) {
  Lock lock(mutex_);
  // With no name, a later read of the name succeeds and yields a null string reference; it doesn't
  // fail.
  for (auto& device : devices_)
    if (device.id == id) device.name = name;
}

void SimulatedHal::setDefaultOutputDevice(AudioObjectID id) {
  Lock lock(mutex_);
  defaultOutput_ = id;
}

void SimulatedHal::setPlayingApplications(std::vector<std::string> names) {
  Lock lock(mutex_);
  playingApplications_.clear();
  // Each call draws fresh object ids, so even an application that stays in the list gets a new
  // one.
  for (auto& name : names) playingApplications_.emplace_back(nextObjectID_++, std::move(name));
}

void SimulatedHal::setProcessObject(pid_t pid, AudioObjectID object) {
  Lock lock(mutex_);
  processObjects_[pid] = object;
}

void SimulatedHal::setTapFormat(std::optional<hal::AudioStreamBasicDescription> format) {
  Lock lock(mutex_);
  // Applies to taps created from now on, because createProcessTap() copies the format into the
  // tap. Without a format, reading it from such a tap gives the unknown property error.
  tapFormat_ = format;
}

void SimulatedHal::setSoundServer(std::optional<std::uint32_t> state) {
  Lock lock(mutex_);
  soundServer_ = state;
}

void SimulatedHal::failPropertyRead(AudioObjectID object, std::uint32_t selector,
                                    std::uint32_t scope, OSStatus status) {
  Lock lock(mutex_);
  // Stays in force for later reads. The element is not part of the key, and kAnyObject as the
  // object makes the failure apply to all objects.
  readFailures_[{object, selector, scope}] = status;
}

void SimulatedHal::failPropertySize(AudioObjectID object, std::uint32_t selector,
                                    std::uint32_t scope, OSStatus status) {
  Lock lock(mutex_);
  sizeFailures_[{object, selector, scope}] = status;
}

void SimulatedHal::failNext(const std::string& operation, OSStatus status) {
  Lock lock(mutex_);
  // Statuses queue up for the operation and are used one per call, oldest first.
  nextStatuses_[operation].push_back(status);
}

void SimulatedHal::setStatus(const std::string& operation, OSStatus status) {
  Lock lock(mutex_);
  if (status == hal::kAudioHardwareNoError)
    statuses_.erase(operation);
  else
    statuses_[operation] = status;
}

// --- Observation -------------------------------------------------------------

std::vector<Call> SimulatedHal::calls() const {
  Lock lock(mutex_);
  // Returned by value, like the other snapshots below, so the test can look through it while other
  // threads go on making calls.
  return calls_;
}

std::vector<std::string> SimulatedHal::operations() const {
  Lock lock(mutex_);
  std::vector<std::string> names;
  for (const auto& call : calls_) names.push_back(call.operation);
  return names;
}

void SimulatedHal::clearCalls() {
  Lock lock(mutex_);
  calls_.clear();
}

std::vector<SimulatedHal::Listener> SimulatedHal::listeners() const {
  Lock lock(mutex_);
  return listeners_;
}

std::vector<SimulatedHal::Tap> SimulatedHal::taps() const {
  Lock lock(mutex_);
  return taps_;
}

std::vector<SimulatedHal::Aggregate> SimulatedHal::aggregates() const {
  Lock lock(mutex_);
  return aggregates_;
}

std::vector<SimulatedHal::IOProc> SimulatedHal::ioProcs() const {
  Lock lock(mutex_);
  std::vector<IOProc> result;
  // The block is left out, so holding a snapshot doesn't prolong the life of the callback or what
  // it captures.
  for (const auto& proc : procs_) result.push_back(IOProc{proc.id, proc.device, proc.started});
  return result;
}

std::vector<hal::CATapDescription> SimulatedHal::createdTapDescriptions() const {
  Lock lock(mutex_);
  // Holds the descriptions as they were at creation: destroying a tap or changing its applications
  // later leaves this history as it is.
  return tapHistory_;
}

std::vector<hal::Dictionary> SimulatedHal::createdAggregateDescriptions() const {
  Lock lock(mutex_);
  return aggregateHistory_;
}

// --- Listener firing and IO driver -------------------------------------------

void SimulatedHal::fireListeners(std::uint32_t selector) {
  std::vector<hal::AudioObjectPropertyListenerBlock> blocks;
  AudioObjectPropertyAddress address{selector, hal::kAudioObjectPropertyScopeGlobal,
                                     hal::kAudioObjectPropertyElementMain};
  {
    Lock lock(mutex_);
    // Matches by selector on the system object only, whatever scope or element the listener was
    // added with. All matching blocks are then called with one address, that of the last match.
    for (const auto& listener : listeners_)
      if (listener.object == hal::kAudioObjectSystemObject &&
          listener.address.mSelector == selector) {
        blocks.push_back(listener.block);
        address = listener.address;
      }
  }
  // The blocks run on a thread of their own, as platform callbacks would, and without the lock, so
  // they may call back into the simulator. They are copies, so a listener removed in the meantime
  // is still called. After the join all of them have returned.
  std::thread platform([blocks, address] {
    for (const auto& block : blocks) (*block)(1, &address);
  });
  platform.join();
}

void SimulatedHal::runCycles(int count, const hal::AudioBufferList* input,
                             hal::AudioBufferList* output) {
  // Blocks until the last cycle is over. A cycle that is to be held needs runCyclesAsync(), unless
  // another thread releases it, or this join would wait forever.
  runCyclesAsync(count, input, output).join();
}

std::thread SimulatedHal::runCyclesAsync(int count, const hal::AudioBufferList* input,
                                         hal::AudioBufferList* output) {
  // The caller must join the thread, and the simulator and both buffer lists must outlive it,
  // since only pointers are captured.
  return std::thread([this, count, input, output] { cycleLoop(count, input, output); });
}

void SimulatedHal::cycleLoop(int count, const hal::AudioBufferList* input,
                             hal::AudioBufferList* output) {
  hal::AudioTimeStamp now;
  for (int cycle = 0; cycle < count; ++cycle) {
    std::vector<std::shared_ptr<const hal::AudioDeviceIOBlock>> blocks;
    {
      Lock lock(mutex_);
      // The started procs are collected afresh for each cycle, so a start or stop takes effect
      // from the next one. The shared pointers keep a block alive through this cycle even if its
      // proc is dropped meanwhile.
      for (const auto& proc : procs_)
        if (proc.started) blocks.push_back(proc.block);
      // Raised under the same lock that collects the blocks. A destroy therefore either comes
      // first, and its block isn't collected, or finds the cycle counted as running and can wait
      // for it.
      ++cyclesRunning_;
      if (holdNext_) {
        // The hold serves one cycle. It stops here with its blocks already collected but not yet
        // called, which is the moment a test needs for racing a stop or destroy against a running
        // cycle.
        holdNext_ = false;
        cycleHeld_ = true;
        changed_.notify_all();
        // Waiting gives up the lock, so hardware calls from other threads can proceed while the
        // cycle is held.
        changed_.wait(lock, [&] { return !cycleHeld_; });
      }
    }
    for (const auto& block : blocks) (*block)(&now, input, &now, output, &now);
    // Let go of the blocks before telling a waiting destroy that the cycle is over.
    blocks.clear();
    // Moves on by one for each cycle, not by the number of frames in a buffer.
    now.mSampleTime += 1;
    Lock lock(mutex_);
    --cyclesRunning_;
    // Wakes a destroy that waits in dropProcs() for the running count to reach zero.
    changed_.notify_all();
  }
}

void SimulatedHal::holdNextCycle() {
  Lock lock(mutex_);
  // Only arms the hold. The order for a test is holdNextCycle(), runCyclesAsync(),
  // waitUntilCycleHeld(), then the calls to try out, and releaseHeldCycle() before joining the
  // thread.
  holdNext_ = true;
}

void SimulatedHal::waitUntilCycleHeld() {
  Lock lock(mutex_);
  changed_.wait(lock, [&] { return cycleHeld_; });
}

void SimulatedHal::releaseHeldCycle() {
  Lock lock(mutex_);
  cycleHeld_ = false;
  changed_.notify_all();
}

void SimulatedHal::waitUntilDestroyWaitsForCycle() {
  Lock lock(mutex_);
  // Returns once a destroy is really blocked, so the test can release the held cycle knowing that
  // the destroy came in the middle of it. The destroy has to run on another thread than this one.
  changed_.wait(lock, [&] { return destroysWaiting_ > 0; });
}

void SimulatedHal::setDestroyWaitsForCycle(bool waits) {
  Lock lock(mutex_);
  // When off, a destroy returns at once even though a running cycle may still call the dropped
  // block.
  destroyWaitsForCycle_ = waits;
}

// Drops the matching procs and, if so configured, waits until no cycle is running. The caller's
// lock is given up during the wait, so the caller must have finished its other list changes and
// must not rely on pointers into the lists afterwards. Calling this from inside an IO block with
// waiting on would never return, as that block's own cycle can't end.
template <class Predicate>
void SimulatedHal::dropProcs(Lock& lock, Predicate drop) {
  // Erased before the wait, so a cycle that begins meanwhile no longer picks these procs up.
  std::erase_if(procs_, drop);
  // The count covers all cycles, not just those that call a dropped proc, so the wait happens even
  // if nothing matched.
  if (!destroyWaitsForCycle_ || cyclesRunning_ == 0) return;
  // Counted before the notify, so that waitUntilDestroyWaitsForCycle() finds the new value when it
  // wakes.
  ++destroysWaiting_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return cyclesRunning_ == 0; });
  --destroysWaiting_;
}

// --- Helpers -----------------------------------------------------------------

void SimulatedHal::record(std::string operation, std::string arguments) {
  // The helpers in this section take no lock themselves; the caller must hold it.
  calls_.push_back(Call{std::move(operation), std::move(arguments)});
}

OSStatus SimulatedHal::injected(const std::string& operation) {
  // A queued status goes before a lasting one and is used up even when it means success. With
  // setStatus(op, 5) and failNext(op, 0), the first call goes through and the second returns 5.
  if (auto next = nextStatuses_.find(operation);
      next != nextStatuses_.end() && !next->second.empty()) {
    const OSStatus status = next->second.front();
    next->second.pop_front();
    return status;
  }
  if (auto always = statuses_.find(operation); always != statuses_.end()) return always->second;
  return hal::kAudioHardwareNoError;
}

std::optional<OSStatus> SimulatedHal::propertyFailure(
    const std::map<PropertyKey, OSStatus>& failures, AudioObjectID object,
    const AudioObjectPropertyAddress& address) const {
  // A failure set for this very object wins over one set for kAnyObject.
  for (AudioObjectID candidate : {object, kAnyObject}) {
    auto found = failures.find({candidate, address.mSelector, address.mScope});
    if (found != failures.end()) return found->second;
  }
  return std::nullopt;
}

const Device* SimulatedHal::findDevice(AudioObjectID id) const {
  for (const auto& device : devices_)
    if (device.id == id) return &device;
  return nullptr;
}

const Device* SimulatedHal::findDeviceByUID(const std::string& uid) const {
  for (const auto& device : devices_)
    if (device.uid == uid) return &device;
  return nullptr;
}

const SimulatedHal::Tap* SimulatedHal::findTap(AudioObjectID id) const {
  for (const auto& tap : taps_)
    if (tap.id == id) return &tap;
  return nullptr;
}

const SimulatedHal::Aggregate* SimulatedHal::findAggregate(AudioObjectID id) const {
  for (const auto& aggregate : aggregates_)
    if (aggregate.id == id) return &aggregate;
  return nullptr;
}

// Gives each distinct block a stable number for the call log, so a test can tell that the block
// removed is the one that was added.
std::string SimulatedHal::blockLabel(const hal::AudioObjectPropertyListenerBlock& block) {
  if (!block) return "none";
  auto same = [&](const std::weak_ptr<const hal::AudioObjectPropertyListener>& seen) {
    // Neither ordering before the other means that both share one control block. This works for
    // expired entries too, and since a weak pointer keeps its control block allocated, a later
    // block can't be mistaken for a dead one.
    return !seen.owner_before(block) && !block.owner_before(seen);
  };
  auto found = std::find_if(seenBlocks_.begin(), seenBlocks_.end(), same);
  if (found == seenBlocks_.end()) found = seenBlocks_.insert(seenBlocks_.end(), block);
  // The number is the position plus one: the first block seen is "block#1", and a second,
  // different one "block#2".
  return "block#" + std::to_string(found - seenBlocks_.begin() + 1);
}

// Looks the object up among the system object, playing applications, taps, devices and aggregates,
// in that order. An id found nowhere gives the bad object error, whereas a known object without
// the property asked for gives the unknown property error, so callers can tell the two apart.
SimulatedHal::Answer SimulatedHal::answer(AudioObjectID object,
                                          const AudioObjectPropertyAddress& address,
                                          std::uint32_t qualifierSize,
                                          const void* qualifier) const {
  const std::uint32_t selector = address.mSelector;
  const std::uint32_t scope = address.mScope;
  const bool global = scope == hal::kAudioObjectPropertyScopeGlobal;
  const auto unknown = Answer::failure(hal::kAudioHardwareUnknownPropertyError);

  if (object == hal::kAudioObjectSystemObject) {
    if (selector == hal::kAudioHardwarePropertyDefaultOutputDevice && global)
      return Answer::data(bytesOf(defaultOutput_));
    if (selector == hal::kAudioHardwarePropertyDevices && global) {
      std::vector<std::byte> bytes;
      // Only scripted devices are listed; an aggregate made through createAggregateDevice()
      // doesn't show up here, though it answers to its own id.
      for (const auto& device : devices_) {
        auto one = bytesOf(device.id);
        bytes.insert(bytes.end(), one.begin(), one.end());
      }
      return Answer::data(std::move(bytes));
    }
    if (selector == hal::kAudioHardwarePropertySoundServer && global && soundServer_)
      return Answer::data(bytesOf(*soundServer_));
    if (selector == hal::kAudioHardwarePropertyTranslatePIDToProcessObject && global) {
      // The pid to translate arrives as the qualifier and must be exactly four bytes long.
      if (qualifierSize != sizeof(std::int32_t) || qualifier == nullptr)
        return Answer::failure(hal::kAudioHardwareBadPropertySizeError);
      std::int32_t pid = 0;
      std::memcpy(&pid, qualifier, sizeof(pid));
      auto found = processObjects_.find(pid);
      // A pid without a process object is no error: the read succeeds with object 0.
      return Answer::data(
          bytesOf(found == processObjects_.end() ? AudioObjectID(0) : found->second));
    }
    if (selector == hal::kAudioHardwarePropertyProcessObjectList && global) {
      std::vector<std::byte> bytes;
      for (const auto& [id, name] : playingApplications_) {
        auto one = bytesOf(id);
        bytes.insert(bytes.end(), one.begin(), one.end());
      }
      return Answer::data(std::move(bytes));
    }
    return unknown;
  }

  for (const auto& [id, name] : playingApplications_)
    if (id == object)
      return selector == hal::kAudioProcessPropertyBundleID && global ? Answer::string(name)
                                                                      : unknown;

  if (const Tap* tap = findTap(object)) {
    if (selector == hal::kAudioTapPropertyFormat && global)
      return tap->format ? Answer::data(bytesOf(*tap->format)) : unknown;
    return unknown;
  }

  // A real device, or an aggregate device answering from its main sub-device and its tap.
  const Device* device = findDevice(object);
  const Aggregate* aggregate = device ? nullptr : findAggregate(object);
  // From here on exactly one of device and aggregate is set, so the branches below may use device
  // whenever aggregate is null.
  if (!device && !aggregate) return Answer::failure(hal::kAudioHardwareBadObjectError);
  const Device* main = device;
  if (aggregate) {
    // main stays null if the description names no main sub-device or that device has been removed.
    // The aggregate then reports no output streams, and its output format and buffer size are
    // unknown properties.
    const std::string* mainUID =
        aggregate->description.text(hal::kAudioAggregateDeviceMainSubDeviceKey);
    main = mainUID ? findDeviceByUID(*mainUID) : nullptr;
  }

  if (selector == hal::kAudioDevicePropertyStreamConfiguration &&
      scope == hal::kAudioObjectPropertyScopeOutput) {
    const auto streams = main ? main->outputStreams : std::vector<std::uint32_t>{};
    // Built in 64-bit words to give the list the alignment it needs. The byte size is rounded up
    // to whole words: 20 bytes would take (20 + 7) / 8 = 3 words.
    std::vector<std::uint64_t> storage(
        (hal::AudioBufferList::byteSizeForBuffers(std::uint32_t(streams.size())) + 7) / 8, 0);
    auto* list = reinterpret_cast<hal::AudioBufferList*>(storage.data());
    list->mNumberBuffers = std::uint32_t(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i)
      list->buffers()[i] = hal::AudioBuffer{streams[i], 0, nullptr};
    // With no streams only the header in front of mBuffers is returned. The size is the unrounded
    // one, so the padding of the storage isn't reported.
    const std::size_t size =
        streams.empty() ? offsetof(hal::AudioBufferList, mBuffers)
                        : hal::AudioBufferList::byteSizeForBuffers(std::uint32_t(streams.size()));
    std::vector<std::byte> bytes(size);
    std::memcpy(bytes.data(), storage.data(), size);
    return Answer::data(std::move(bytes));
  }
  if (selector == hal::kAudioDevicePropertyDeviceUID && global) {
    // Needs no null check, because createAggregateDevice() refuses a description without a UID.
    if (aggregate)
      return Answer::string(*aggregate->description.text(hal::kAudioAggregateDeviceUIDKey));
    return Answer::string(device->uid);
  }
  if (selector == hal::kAudioObjectPropertyName && global) {
    if (aggregate) {
      const std::string* name = aggregate->description.text(hal::kAudioAggregateDeviceNameKey);
      return Answer::string(name ? std::optional<std::string>(*name) : std::nullopt);
    }
    return Answer::string(device->name);
  }
  if (selector == hal::kAudioDevicePropertyTransportType && global) {
    return Answer::data(
        bytesOf(aggregate ? hal::kAudioDeviceTransportTypeAggregate : device->transport));
  }
  if (selector == hal::kAudioDevicePropertyStreamFormat &&
      scope == hal::kAudioObjectPropertyScopeOutput) {
    return main && main->outputFormat ? Answer::data(bytesOf(*main->outputFormat)) : unknown;
  }
  if (selector == hal::kAudioDevicePropertyStreamFormat &&
      scope == hal::kAudioObjectPropertyScopeInput) {
    // The input side of an aggregate device carries its tap.
    if (!aggregate) return unknown;
    // Only the first entry of the tap list counts. Its UID is matched against the live taps, so
    // once that tap is destroyed, or if it has no format, the property is unknown.
    const auto* tapList = aggregate->description.list(hal::kAudioAggregateDeviceTapListKey);
    const std::string* tapUID =
        tapList && !tapList->empty() ? tapList->front().text(hal::kAudioSubTapUIDKey) : nullptr;
    for (const auto& tap : taps_)
      if (tapUID && tap.description.uuid == *tapUID && tap.format)
        return Answer::data(bytesOf(*tap.format));
    return unknown;
  }
  if (selector == hal::kAudioDevicePropertyBufferFrameSize && global) {
    return main && main->bufferFrameSize ? Answer::data(bytesOf(*main->bufferFrameSize)) : unknown;
  }
  return unknown;
}

// --- hal::AudioHardware ------------------------------------------------------

OSStatus SimulatedHal::getPropertyDataSize(AudioObjectID object,
                                           const AudioObjectPropertyAddress& address,
                                           std::uint32_t qualifierSize, const void* qualifier,
                                           std::uint32_t& outDataSize) {
  Lock lock(mutex_);
  record("AudioObjectGetPropertyDataSize", std::to_string(object) + ", " + describe(address) +
                                               ", qualifier=" + std::to_string(qualifierSize));
  // An injected status comes before a scripted size failure, and both before the property itself.
  // outDataSize is written only on success.
  if (OSStatus status = injected("AudioObjectGetPropertyDataSize")) return status;
  if (auto failure = propertyFailure(sizeFailures_, object, address)) return *failure;
  const Answer found = answer(object, address, qualifierSize, qualifier);
  if (found.status != hal::kAudioHardwareNoError) return found.status;
  outDataSize = found.size();
  return hal::kAudioHardwareNoError;
}

OSStatus SimulatedHal::getPropertyData(AudioObjectID object,
                                       const AudioObjectPropertyAddress& address,
                                       std::uint32_t qualifierSize, const void* qualifier,
                                       std::uint32_t& ioDataSize, void* outData) {
  Lock lock(mutex_);
  std::string arguments = std::to_string(object) + ", " + describe(address) +
                          ", qualifier=" + std::to_string(qualifierSize);
  // A four-byte qualifier is also logged by value, so pid 123 shows up as "qualifier=4:123".
  if (qualifierSize == sizeof(std::int32_t) && qualifier) {
    std::int32_t value = 0;
    std::memcpy(&value, qualifier, sizeof(value));
    arguments += ":" + std::to_string(value);
  }
  // Logs the room the caller offered, before ioDataSize is overwritten with the size used.
  record("AudioObjectGetPropertyData", arguments + ", room=" + std::to_string(ioDataSize));
  if (OSStatus status = injected("AudioObjectGetPropertyData")) return status;
  if (auto failure = propertyFailure(readFailures_, object, address)) return *failure;
  const Answer found = answer(object, address, qualifierSize, qualifier);
  if (found.status != hal::kAudioHardwareNoError) return found.status;
  // More room than needed is fine; ioDataSize then comes back as the real size. Too little writes
  // nothing at all.
  if (ioDataSize < found.size() || outData == nullptr)
    return hal::kAudioHardwareBadPropertySizeError;
  if (found.isText) {
    // Makes a string for each read and hands its reference to the caller; nothing here keeps or
    // releases it. A missing text becomes a null reference with a success status.
    const hal::CFStringRef ref = found.text ? hal::createString(*found.text) : nullptr;
    std::memcpy(outData, &ref, sizeof(ref));
  } else {
    std::memcpy(outData, found.bytes.data(), found.bytes.size());
  }
  ioDataSize = found.size();
  return hal::kAudioHardwareNoError;
}

OSStatus SimulatedHal::addPropertyListenerBlock(AudioObjectID object,
                                                const AudioObjectPropertyAddress& address,
                                                hal::DispatchQueue* queue,
                                                hal::AudioObjectPropertyListenerBlock listener) {
  Lock lock(mutex_);
  // The label is taken before the listener is moved into the list. Refused calls are labelled as
  // well, so a block from a failed add keeps its number when it is tried again.
  record("AudioObjectAddPropertyListenerBlock", std::to_string(object) + ", " + describe(address) +
                                                    ", queue=" + (queue ? "given" : "none") + ", " +
                                                    blockLabel(listener));
  if (OSStatus status = injected("AudioObjectAddPropertyListenerBlock")) return status;
  if (!listener) return hal::kAudioHardwareIllegalOperationError;
  // Duplicates are not merged: a listener added twice is called twice and must be removed twice.
  listeners_.push_back(Listener{object, address, std::move(listener)});
  return hal::kAudioHardwareNoError;
}

OSStatus SimulatedHal::removePropertyListenerBlock(AudioObjectID object,
                                                   const AudioObjectPropertyAddress& address,
                                                   hal::DispatchQueue* queue,
                                                   hal::AudioObjectPropertyListenerBlock listener) {
  Lock lock(mutex_);
  record("AudioObjectRemovePropertyListenerBlock",
         std::to_string(object) + ", " + describe(address) +
             ", queue=" + (queue ? "given" : "none") + ", " + blockLabel(listener));
  if (OSStatus status = injected("AudioObjectRemovePropertyListenerBlock")) return status;
  auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    // Object, address and block must all be the ones used for adding; a different block with the
    // same behaviour doesn't match. The queue isn't compared.
    return l.object == object && l.address == address && l.block == listener;
  });
  if (found == listeners_.end()) return hal::kAudioHardwareIllegalOperationError;
  listeners_.erase(found);
  return hal::kAudioHardwareNoError;
}

OSStatus SimulatedHal::createProcessTap(const hal::CATapDescription& description,
                                        AudioObjectID& outTapID) {
  Lock lock(mutex_);
  record(
      "AudioHardwareCreateProcessTap",
      "exclude=" + describe(description.processes) +
          ", exclusive=" + (description.exclusive ? "true" : "false") +
          ", mono=" + (description.mono ? "true" : "false") + ", uuid=" + description.uuid +
          ", name=" + description.name + ", private=" + (description.isPrivate ? "true" : "false") +
          ", mute=" + std::to_string(description.muteBehavior) + describeApplications(description));
  if (OSStatus status = injected("AudioHardwareCreateProcessTap")) return status;
  // Taps, aggregates and playing applications draw their ids from one counter, so none of these
  // share an id. A call that fails by injection uses none up.
  const AudioObjectID id = nextObjectID_++;
  // The tap keeps its own copy of the current format, so a later setTapFormat() doesn't change it.
  taps_.push_back(Tap{id, description, tapFormat_});
  tapHistory_.push_back(description);
  outTapID = id;
  return hal::kAudioHardwareNoError;
}

OSStatus SimulatedHal::destroyProcessTap(AudioObjectID tapID) {
  Lock lock(mutex_);
  record("AudioHardwareDestroyProcessTap", std::to_string(tapID));
  if (OSStatus status = injected("AudioHardwareDestroyProcessTap")) return status;
  if (!findTap(tapID)) return hal::kAudioHardwareBadObjectError;
  std::erase_if(taps_, [&](const Tap& t) { return t.id == tapID; });
  return hal::kAudioHardwareNoError;
}

OSStatus SimulatedHal::setProcessTapDescription(AudioObjectID tapID,
                                                const hal::CATapDescription& description) {
  Lock lock(mutex_);
  record("AudioObjectSetPropertyData",
         "tap=" + std::to_string(tapID) + " description" + describeApplications(description));
  if (OSStatus status = injected("AudioObjectSetPropertyData")) return status;
  for (Tap& tap : taps_) {
    if (tap.id != tapID) continue;
    // Only the choice of applications is taken over. The UUID, processes, mute behaviour and the
    // rest stay as created, so an aggregate that refers to the tap by UUID still finds it.
    tap.description.applications = description.applications;
    tap.description.applicationsExclusive = description.applicationsExclusive;
    return hal::kAudioHardwareNoError;
  }
  return hal::kAudioHardwareBadObjectError;
}

OSStatus SimulatedHal::createAggregateDevice(const hal::Dictionary& description,
                                             AudioObjectID& outDeviceID) {
  Lock lock(mutex_);
  record("AudioHardwareCreateAggregateDevice", describe(description));
  if (OSStatus status = injected("AudioHardwareCreateAggregateDevice")) return status;
  // The UID is required because later reads of it from the aggregate take it for granted.
  if (!description.text(hal::kAudioAggregateDeviceUIDKey))
    return hal::kAudioHardwareIllegalOperationError;
  const AudioObjectID id = nextObjectID_++;
  aggregates_.push_back(Aggregate{id, description});
  aggregateHistory_.push_back(description);
  outDeviceID = id;
  return hal::kAudioHardwareNoError;
}

OSStatus SimulatedHal::destroyAggregateDevice(AudioObjectID deviceID) {
  Lock lock(mutex_);
  record("AudioHardwareDestroyAggregateDevice", std::to_string(deviceID));
  if (OSStatus status = injected("AudioHardwareDestroyAggregateDevice")) return status;
  if (!findAggregate(deviceID)) return hal::kAudioHardwareBadObjectError;
  // Gone from the list before dropProcs() may give up the lock, so other threads no longer find
  // the device while this call waits. Its taps stay and have to be destroyed separately.
  std::erase_if(aggregates_, [&](const Aggregate& a) { return a.id == deviceID; });
  // The device's IO procs end with it.
  dropProcs(lock, [&](const Proc& proc) { return proc.device == deviceID; });
  return hal::kAudioHardwareNoError;
}

OSStatus SimulatedHal::createIOProcIDWithBlock(hal::AudioDeviceIOProcID& outProcID,
                                               AudioObjectID device, hal::DispatchQueue* queue,
                                               hal::AudioDeviceIOBlock block) {
  Lock lock(mutex_);
  record("AudioDeviceCreateIOProcIDWithBlock",
         std::to_string(device) + ", queue=" + (queue ? "given" : "none"));
  if (OSStatus status = injected("AudioDeviceCreateIOProcIDWithBlock")) return status;
  // A proc can be attached to a scripted device as well as to an aggregate.
  if (!findDevice(device) && !findAggregate(device)) return hal::kAudioHardwareBadDeviceError;
  if (!block) return hal::kAudioHardwareIllegalOperationError;
  const hal::AudioDeviceIOProcID id = nextProcID_++;
  // Held through a shared pointer so that a cycle can collect it by copying the pointer, without
  // copying the callable and its captures.
  procs_.push_back(
      Proc{id, device, std::make_shared<const hal::AudioDeviceIOBlock>(std::move(block))});
  outProcID = id;
  return hal::kAudioHardwareNoError;
}

OSStatus SimulatedHal::deviceStart(AudioObjectID device, hal::AudioDeviceIOProcID procID) {
  Lock lock(mutex_);
  record("AudioDeviceStart", std::to_string(device) + ", proc=" + std::to_string(procID));
  if (OSStatus status = injected("AudioDeviceStart")) return status;
  for (auto& proc : procs_)
    if (proc.id == procID && proc.device == device) {
      // Starting calls nothing by itself; it makes later cycles collect the block. The proc must
      // belong to the device given, or the call fails.
      proc.started = true;
      return hal::kAudioHardwareNoError;
    }
  return hal::kAudioHardwareBadDeviceError;
}

OSStatus SimulatedHal::deviceStop(AudioObjectID device, hal::AudioDeviceIOProcID procID) {
  Lock lock(mutex_);
  record("AudioDeviceStop", std::to_string(device) + ", proc=" + std::to_string(procID));
  if (OSStatus status = injected("AudioDeviceStop")) return status;
  for (auto& proc : procs_)
    if (proc.id == procID && proc.device == device) {
      // Doesn't wait: a cycle that has already collected this block still calls it after the stop
      // returns. Only a destroy can wait for that.
      proc.started = false;
      return hal::kAudioHardwareNoError;
    }
  return hal::kAudioHardwareBadDeviceError;
}

OSStatus SimulatedHal::destroyIOProcID(AudioObjectID device, hal::AudioDeviceIOProcID procID) {
  Lock lock(mutex_);
  record("AudioDeviceDestroyIOProcID", std::to_string(device) + ", proc=" + std::to_string(procID));
  if (OSStatus status = injected("AudioDeviceDestroyIOProcID")) return status;
  // Checked first because dropProcs() would wait for running cycles even when no proc matches, and
  // an unknown proc should fail at once.
  const bool known = std::any_of(procs_.begin(), procs_.end(), [&](const Proc& p) {
    return p.id == procID && p.device == device;
  });
  if (!known) return hal::kAudioHardwareBadDeviceError;
  dropProcs(lock, [&](const Proc& p) { return p.id == procID && p.device == device; });
  return hal::kAudioHardwareNoError;
}

}  // namespace sim
