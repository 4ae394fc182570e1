// SPDX-License-Identifier: GPL-3.0-or-later
// The AudioHardware calls of the PipeWire backend: property reads, listener
// registration, taps, aggregate devices and IO procs.

#include <pipewire/pipewire.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/hal/pipewire/Backend.h"
#include "platform/hal/pipewire/BackendPrivate.h"

namespace hal::pipewire {

namespace {

// Holds the loop lock for one scope, so an early return or an exception releases it too. Nesting
// is fine because the lock is recursive: getPropertyDataSize locks and then calls getPropertyData,
// which locks again on the same thread.
class Locked {
 public:
  explicit Locked(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~Locked() { pw_thread_loop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pw_thread_loop* loop_;
};

// Answers a property of fixed size. A buffer larger than T is accepted and ioDataSize shrinks to
// what was written: a 4-byte id read into a 16-byte buffer reports 4. A refused call leaves both
// the buffer and ioDataSize as they were. The bytes are copied rather than assigned, since outData
// comes untyped and with no promise about its alignment.
template <class T>
OSStatus answer(const T& value, std::uint32_t& ioDataSize, void* outData) {
  if (outData == nullptr || ioDataSize < sizeof(T)) return kAudioHardwareBadPropertySizeError;
  std::memcpy(outData, &value, sizeof(T));
  ioDataSize = sizeof(T);
  return kAudioHardwareNoError;
}

// What is written is a string reference, not the characters, and it passes to the caller, who has
// to release it. The size is checked before the string is created, so a refused call leaves
// nothing behind to release.
OSStatus answerText(const std::string& text, std::uint32_t& ioDataSize, void* outData) {
  if (outData == nullptr || ioDataSize < sizeof(CFStringRef))
    return kAudioHardwareBadPropertySizeError;
  CFStringRef ref = createString(text);
  std::memcpy(outData, &ref, sizeof(ref));
  ioDataSize = sizeof(ref);
  return kAudioHardwareNoError;
}

// The most buffers a layout answer holds (PipeWire's channel limit).
constexpr std::uint32_t kMaxLayoutBuffers = 64;

// An AudioBufferList of one buffer of `channels`, or with `planar` one buffer
// per channel (none when 0).
OSStatus answerLayout(std::uint32_t channels, bool planar, std::uint32_t& ioDataSize,
                      void* outData) {
  // Six channels give six buffers of one channel when planar and one buffer of six when
  // interleaved; 80 planar channels are cut to 64 buffers. The cap also keeps the answer within
  // the scratch space of getPropertyDataSize, which is sized for that many buffers.
  const std::uint32_t buffers = channels == 0 ? 0
                                : planar      ? std::min(channels, kMaxLayoutBuffers)
                                              : 1;
  const std::uint32_t size = std::uint32_t(AudioBufferList::byteSizeForBuffers(buffers));
  if (outData == nullptr || ioDataSize < size) return kAudioHardwareBadPropertySizeError;
  // Only the buffer count and the channel counts carry information here; the zeroes leave every
  // other field of the buffers empty instead of holding what the caller's memory had.
  std::memset(outData, 0, size);
  auto* list = static_cast<AudioBufferList*>(outData);
  list->mNumberBuffers = buffers;
  for (std::uint32_t b = 0; b < buffers; ++b)
    list->mBuffers[b].mNumberChannels = planar ? 1 : channels;
  // With no buffers the answer ends where the first buffer would start, so the reported size
  // covers just the part before mBuffers.
  ioDataSize = buffers > 0 ? size : std::uint32_t(offsetof(AudioBufferList, mBuffers));
  return kAudioHardwareNoError;
}

// The tap as the IO block sees it: planar float, one buffer per channel.
AudioStreamBasicDescription planarFloatFormat(std::uint32_t rate, std::uint32_t channels) {
  AudioStreamBasicDescription format{};
  format.mSampleRate = double(rate);
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags =
      kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
  // In a non-interleaved format the frame size is that of one channel's buffer: 32 bits are 4
  // bytes, whatever the channel count. Stereo therefore has 4 bytes per frame and 2 channels per
  // frame, not 8 bytes. A packet of uncompressed PCM is one frame, hence the same size.
  format.mBytesPerFrame = 4;
  format.mBytesPerPacket = format.mBytesPerFrame;
  format.mFramesPerPacket = 1;
  format.mChannelsPerFrame = channels;
  format.mBitsPerChannel = 32;
  return format;
}

}  // namespace

// --- the catalogue ----------------------------------------------------------

std::vector<Backend::ListedDevice> Backend::listDevices() {
  // Reading the list can hand out ids, which is why this is not const. Ids are tied to the node's
  // serial, because PipeWire reuses global ids for later objects but not serials. A node whose
  // serial is still 0 is left out, as it could not be told apart from others. Entries stay in both
  // maps after a node has gone, so its id is not given to another device.
  std::vector<ListedDevice> listed;
  for (const auto& [id, node] : graph_.nodes) {
    if (!isOutputDevice(node) || node.serial == 0) continue;
    auto known = deviceIdBySerial_.find(node.serial);
    AudioObjectID halId;
    if (known != deviceIdBySerial_.end()) {
      halId = known->second;
    } else {
      halId = nextObjectId_++;
      deviceIdBySerial_[node.serial] = halId;
      deviceSerialById_[halId] = node.serial;
    }
    listed.push_back(ListedDevice{halId, describeDevice(graph_, node)});
  }
  // The order in which the devices appeared.
  std::sort(listed.begin(), listed.end(),
            [](const ListedDevice& a, const ListedDevice& b) { return a.id < b.id; });
  return listed;
}

// Follows the name in the session manager's default metadata (subject 0) to the listed device
// whose UID is that name. Each step that finds nothing gives kAudioObjectUnknown: no metadata yet,
// no such key, a value without a name, or a name that no listed device has. publish() treats that
// last state, with devices present, as a reason to read again.
AudioObjectID Backend::defaultDevice() {
  if (!graph_.defaults) return kAudioObjectUnknown;
  const MetadataValue* value = graph_.defaults->value(0, "default.audio.sink");
  if (value == nullptr) return kAudioObjectUnknown;
  auto name = defaultNodeName(value->value);
  if (!name) return kAudioObjectUnknown;
  for (const ListedDevice& device : listDevices())
    if (device.description.uid == *name) return device.id;
  return kAudioObjectUnknown;
}

// The way back from a HAL id to the live node. An id can outlive its node, so a known id may still
// give null, and callers then treat the object as gone. The pointer refers into graph_ and is good
// only while the loop lock is held without waiting. The nodes are searched because they are keyed
// by global id, not by serial.
const NodeRecord* Backend::deviceNode(AudioObjectID id) const {
  auto serial = deviceSerialById_.find(id);
  if (serial == deviceSerialById_.end()) return nullptr;
  for (const auto& [globalId, node] : graph_.nodes)
    if (node.serial == serial->second && isOutputDevice(node)) return &node;
  return nullptr;
}

std::vector<AudioObjectID> Backend::playingApplications() {
  // Every other application's playback stream, whether the tap takes it or
  // not: what the user can choose from.
  const std::set<std::uint64_t> self{std::uint64_t(::getpid())};
  // Only our own process is excluded from the classification, not what a tap's description
  // excludes, so the list does not depend on any tap.
  std::vector<AudioObjectID> ids;
  for (const auto& [globalId, node] : graph_.nodes) {
    if (classifyStream(graph_, node, self) != StreamVerdict::move) continue;
    const std::string name = applicationId(graph_, node);
    if (name.empty()) continue;
    auto known = objectByApplication_.find(name);
    if (known == objectByApplication_.end()) {
      known = objectByApplication_.emplace(name, nextObjectId_++).first;
      applicationByObject_[known->second] = name;
    }
    // An application with three streams passes here three times with the same id and is listed
    // once, at the place of its first stream. Streams without an application name were skipped
    // above, as there is nothing to key an object on.
    if (std::find(ids.begin(), ids.end(), known->second) == ids.end()) ids.push_back(known->second);
  }
  return ids;
}

// A pid gets an object only while some client in the graph carries it; otherwise the answer is
// kAudioObjectUnknown, even if the pid had an object earlier. That object is kept, so the same pid
// gets the same id when a client shows up again. createProcessTap turns the id back into the pid
// through pidByProcessId_.
AudioObjectID Backend::processObjectFor(std::uint64_t pid) {
  bool known = false;
  for (const auto& [id, client] : graph_.clients) {
    // Compared as optionals, so a client that states no process id simply does not match.
    if (number(client.props, "application.process.id") == std::optional<std::uint64_t>(pid)) {
      known = true;
      break;
    }
  }
  if (!known) return kAudioObjectUnknown;
  auto it = processIdByPid_.find(pid);
  if (it != processIdByPid_.end()) return it->second;
  const AudioObjectID id = nextObjectId_++;
  processIdByPid_[pid] = id;
  pidByProcessId_[id] = pid;
  return id;
}

// Compares the catalogue with what was last announced and tells the listeners what differs,
// devices before the default. Calling it without a change fires nothing, so it can be run after
// any graph event.
void Backend::publish() {
  std::vector<ListedDevice> devices = listDevices();
  const AudioObjectID defaultId = defaultDevice();
  const bool devicesChanged = devices != publishedDevices_;
  const bool defaultChanged = defaultId != publishedDefault_;
  // The session manager names a default whenever there is a sink. Seen
  // after every sink went and one came back with pipewire-pulse running: the
  // last update of default.audio.sink never reached us while a fresh read
  // (pw-metadata) had it, which would leave processing waiting for good.
  if (devices.empty() || defaultId != kAudioObjectUnknown) {
    // Either the default resolved or there is no device to name, so the budget of rereads starts
    // afresh for the next time a default is missing.
    defaultsRereads_ = 0;
    if (defaultsRereadArmed_)  // it came in time
      pw_loop_update_timer(pw_thread_loop_get_loop(loop_), defaultsTimer_, nullptr, nullptr, false);
    defaultsRereadArmed_ = false;
  } else if (graph_.defaults && graph_.defaults->synced && !defaultsRereadArmed_ &&
             defaultsRereads_ < kMaxDefaultsRereads) {
    // The armed flag keeps one reread pending at a time, and the counter ends the attempts after
    // kMaxDefaultsRereads if no default ever resolves, rather than polling the metadata without
    // end.
    ++defaultsRereads_;
    defaultsRereadArmed_ = true;
    armTimer(loop_, defaultsTimer_, kDefaultsRereadDelay);
  }
  // Stored before the listeners run: a publish() reached from inside a listener then compares with
  // the new state and does not announce the same change again.
  publishedDevices_ = std::move(devices);
  publishedDefault_ = defaultId;
  if (devicesChanged) fire(kAudioHardwarePropertyDevices);
  if (defaultChanged) fire(kAudioHardwarePropertyDefaultOutputDevice);
}

// Calls the listeners registered on the system object for this selector, on the calling thread and
// with the loop lock held. They may read properties, as the lock is recursive, but the calls that
// wait for the server refuse to run on the loop thread. Scope and element of the registered
// address are not compared.
void Backend::fire(std::uint32_t selector) {
  const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  // A copy: a listener may add or remove registrations.
  std::vector<AudioObjectPropertyListenerBlock> blocks;
  // Because the blocks are gathered first, a listener that an earlier one removes during this
  // round is still called in it, and one added during it waits for the next.
  for (const Registration& registration : listeners_) {
    if (registration.object == kAudioObjectSystemObject &&
        registration.address.mSelector == selector && registration.block)
      blocks.push_back(registration.block);
  }
  for (const auto& block : blocks) (*block)(1, &address);
}

// --- properties -------------------------------------------------------------

OSStatus Backend::getPropertyDataSize(AudioObjectID object,
                                      const AudioObjectPropertyAddress& address,
                                      std::uint32_t qualifierSize, const void* qualifier,
                                      std::uint32_t& outDataSize) {
  Locked lock(loop_);
  const std::uint32_t selector = address.mSelector;
  if (object == kAudioObjectSystemObject) {
    switch (selector) {
      case kAudioHardwarePropertyDefaultOutputDevice:
        outDataSize = sizeof(AudioObjectID);
        return kAudioHardwareNoError;
      case kAudioHardwarePropertyDevices:
        // The lock is released between this call and the read that follows, so the count may be
        // out of date by then; getPropertyData allows for that by filling what fits and reporting
        // the size it wrote.
        outDataSize = std::uint32_t(sizeof(AudioObjectID) * listDevices().size());
        return kAudioHardwareNoError;
      case kAudioHardwarePropertyTranslatePIDToProcessObject:
        if (qualifier == nullptr || qualifierSize < sizeof(std::int32_t))
          return kAudioHardwareBadPropertySizeError;
        outDataSize = sizeof(AudioObjectID);
        return kAudioHardwareNoError;
      case kAudioHardwarePropertyProcessObjectList:
        outDataSize = std::uint32_t(sizeof(AudioObjectID) * playingApplications().size());
        return kAudioHardwareNoError;
      case kAudioHardwarePropertySoundServer:
        outDataSize = sizeof(std::uint32_t);
        return kAudioHardwareNoError;
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }
  // Every other property has the size of the answer getPropertyData gives.
  union {
    AudioStreamBasicDescription format;
    std::uint8_t layout[AudioBufferList::byteSizeForBuffers(kMaxLayoutBuffers)];
    std::uint64_t word;
  } scratch;
  // Performs the real read into scratch space and keeps only its size. It goes in as the capacity
  // and comes back as the bytes written. The union gives the raw layout bytes the alignment of the
  // format and the 64-bit word. A property that gains an answer larger than this union would be
  // refused as a bad size here.
  std::uint32_t size = sizeof(scratch);
  OSStatus status = getPropertyData(object, address, qualifierSize, qualifier, size, &scratch);
  if (status != kAudioHardwareNoError) return status;
  if (selector == kAudioDevicePropertyDeviceUID || selector == kAudioObjectPropertyName) {
    CFStringRef ref = nullptr;
    std::memcpy(&ref, &scratch, sizeof(ref));
    releaseString(ref);
  }
  outDataSize = size;
  return kAudioHardwareNoError;
}

// Finds what kind of object the id names, then answers by selector. Applications, devices, taps
// and aggregates draw their ids from one counter, so an id matches one kind at most and the order
// of the lookups does not change the result. A selector the kind does not know gives an
// unknown-property error; an id that matches nothing gives a bad-object error.
OSStatus Backend::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                  std::uint32_t qualifierSize, const void* qualifier,
                                  std::uint32_t& ioDataSize, void* outData) {
  Locked lock(loop_);
  const std::uint32_t selector = address.mSelector;
  const std::uint32_t scope = address.mScope;

  if (object == kAudioObjectSystemObject) {
    switch (selector) {
      case kAudioHardwarePropertyDefaultOutputDevice:
        return answer(defaultDevice(), ioDataSize, outData);
      case kAudioHardwarePropertyDevices: {
        auto devices = listDevices();
        // Fills as many whole ids as fit instead of refusing a short buffer: five devices and 12
        // bytes give the first three ids and a size of 12. A null buffer passes only when there is
        // nothing to write. The process object list below follows the same rule.
        const std::uint32_t count =
            std::min<std::uint32_t>(std::uint32_t(devices.size()), ioDataSize / 4);
        if (outData == nullptr && count > 0) return kAudioHardwareBadPropertySizeError;
        for (std::uint32_t i = 0; i < count; ++i)
          std::memcpy(static_cast<std::uint8_t*>(outData) + 4 * i, &devices[i].id, 4);
        ioDataSize = 4 * count;
        return kAudioHardwareNoError;
      }
      case kAudioHardwarePropertyTranslatePIDToProcessObject: {
        if (qualifier == nullptr || qualifierSize < sizeof(std::int32_t))
          return kAudioHardwareBadPropertySizeError;
        std::int32_t pid = 0;
        std::memcpy(&pid, qualifier, sizeof(pid));
        // The sign is checked before widening, since -1 would otherwise turn into a huge unsigned
        // pid. A pid that has no client is answered with id 0 and success, not with an error.
        const AudioObjectID id = pid > 0 ? processObjectFor(std::uint64_t(pid)) : 0;
        return answer(id, ioDataSize, outData);
      }
      case kAudioHardwarePropertyProcessObjectList: {
        const auto ids = playingApplications();
        const std::uint32_t count =
            std::min<std::uint32_t>(std::uint32_t(ids.size()), ioDataSize / 4);
        if (outData == nullptr && count > 0) return kAudioHardwareBadPropertySizeError;
        for (std::uint32_t i = 0; i < count; ++i)
          std::memcpy(static_cast<std::uint8_t*>(outData) + 4 * i, &ids[i], 4);
        ioDataSize = 4 * count;
        return kAudioHardwareNoError;
      }
      case kAudioHardwarePropertySoundServer:
        return answer(soundServer(), ioDataSize, outData);
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }

  // Application objects are kept after the application stops playing, so an id obtained earlier
  // can still be turned into its name.
  if (auto application = applicationByObject_.find(object);
      application != applicationByObject_.end()) {
    if (selector != kAudioProcessPropertyBundleID) return kAudioHardwareUnknownPropertyError;
    return answerText(application->second, ioDataSize, outData);
  }

  if (const NodeRecord* node = deviceNode(object)) {
    const DeviceDescription device = describeDevice(graph_, *node);
    switch (selector) {
      case kAudioDevicePropertyStreamConfiguration:
        // A device here only plays, so any scope but output gets a layout without buffers and
        // still succeeds. A stereo device answers one interleaved buffer of 2 channels for output
        // and none for input, which lets a caller sort devices by direction.
        return answerLayout(scope == kAudioObjectPropertyScopeOutput ? device.channels : 0, false,
                            ioDataSize, outData);
      case kAudioDevicePropertyDeviceUID:
        // An absent UID, like an absent name below, is reported as a missing property, so a caller
        // does not take an empty text for an identifier.
        if (device.uid.empty()) return kAudioHardwareUnknownPropertyError;
        return answerText(device.uid, ioDataSize, outData);
      case kAudioObjectPropertyName:
        if (device.name.empty()) return kAudioHardwareUnknownPropertyError;
        return answerText(device.name, ioDataSize, outData);
      case kAudioDevicePropertyTransportType:
        return answer(device.transport, ioDataSize, outData);
      case kAudioDevicePropertyBufferFrameSize:
        return answer(configuredQuantum(), ioDataSize, outData);
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }

  if (Tap* found = tap(object)) {
    switch (selector) {
      case kAudioTapPropertyFormat:
        // Built from the tap's own rate and positions, so it can be read before any aggregate has
        // given the tap a node. The channel count is the number of positions: 1 for mono, 2 for FL
        // and FR.
        return answer(planarFloatFormat(found->rate, std::uint32_t(found->positions.size())),
                      ioDataSize, outData);
      // The tap answers its uuid under the device UID selector; this is the text
      // createAggregateDevice compares with the tap UID in its description.
      case kAudioDevicePropertyDeviceUID:
        return answerText(found->uuid, ioDataSize, outData);
      case kAudioObjectPropertyName:
        return answerText(found->name, ioDataSize, outData);
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }

  if (Aggregate* found = aggregate(object)) {
    switch (selector) {
      case kAudioDevicePropertyStreamFormat: {
        // Every scope but input selects the output format here, so the check below has to turn
        // away scopes that are neither. The formats are held by the aggregate, not the pair:
        // pairChanged overwrites them only with a negotiated value, so they stay readable while
        // the pair is being replaced.
        const auto& format =
            scope == kAudioObjectPropertyScopeInput ? found->inputFormat : found->outputFormat;
        if (!format ||
            (scope != kAudioObjectPropertyScopeInput && scope != kAudioObjectPropertyScopeOutput))
          return kAudioHardwareUnknownPropertyError;
        return answer(*format, ioDataSize, outData);
      }
      case kAudioDevicePropertyBufferFrameSize: {
        // The measured cycle length counts only while a block is started and the value is above 0;
        // before that the configured quantum stands in. Relaxed order is enough, as no other data
        // is read on the strength of this number.
        const std::uint32_t live = found->shared.lastFrames.load(std::memory_order_relaxed);
        return answer(found->startedProc != 0 && live > 0 ? live : configuredQuantum(), ioDataSize,
                      outData);
      }
      case kAudioDevicePropertyStreamConfiguration: {
        // Unlike the stream format above, a format that is not known yet is no error here: it
        // counts as 0 channels and yields an empty layout.
        const auto& format =
            scope == kAudioObjectPropertyScopeInput ? found->inputFormat : found->outputFormat;
        return answerLayout(
            format ? format->mChannelsPerFrame : 0,
            format && (format->mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0, ioDataSize,
            outData);
      }
      case kAudioDevicePropertyDeviceUID:
        return answerText(found->uid, ioDataSize, outData);
      case kAudioObjectPropertyName:
        return answerText(found->name, ioDataSize, outData);
      case kAudioDevicePropertyTransportType:
        return answer(kAudioDeviceTransportTypeAggregate, ioDataSize, outData);
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }
  // Reached by ids that were never handed out, by destroyed taps and aggregates, and by devices
  // whose node has left the graph.
  return kAudioHardwareBadObjectError;
}

// --- listeners --------------------------------------------------------------

OSStatus Backend::addPropertyListenerBlock(AudioObjectID object,
                                           const AudioObjectPropertyAddress& address,
                                           DispatchQueue* /*queue*/,
                                           AudioObjectPropertyListenerBlock listener) {
  if (!listener) return kAudioHardwareIllegalOperationError;
  Locked lock(loop_);
  if (object != kAudioObjectSystemObject && deviceNode(object) == nullptr &&
      tap(object) == nullptr && aggregate(object) == nullptr)
    return kAudioHardwareBadObjectError;
  // Registrations are not merged: the same block added twice is called twice per change and has to
  // be removed twice.
  listeners_.push_back(Registration{object, address, std::move(listener)});
  return kAudioHardwareNoError;
}

OSStatus Backend::removePropertyListenerBlock(AudioObjectID object,
                                              const AudioObjectPropertyAddress& address,
                                              DispatchQueue* /*queue*/,
                                              AudioObjectPropertyListenerBlock listener) {
  Locked lock(loop_);
  // Object, address and block must all match, and one registration goes per call. The lock is held
  // while listeners are called, so once this returns on a thread other than the loop's, the
  // removed registration is not called any more.
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Registration& r) {
    return r.object == object && r.address == address && r.block == listener;
  });
  if (it == listeners_.end()) return kAudioHardwareUnknownPropertyError;
  listeners_.erase(it);
  return kAudioHardwareNoError;
}

// --- taps -------------------------------------------------------------------

bool Backend::waitForSession() {
  // Right after the daemon or the session manager came back, give them a
  // moment rather than failing a start that would work a second later.
  auto up = [this] {
    // A connection alone is not enough: the default metadata must exist and have been read in
    // full, which shows that a session manager is there to link our streams and move others.
    // rebuild() requires the same before it makes pairs.
    return ready_ && core_ != nullptr && graph_.defaults && graph_.defaults->synced;
  };
  return up() || waitUntil(up, options_.operationTimeout);
}

namespace {

// Used both when a tap is created and when its description changes, so the two read the
// application choice alike. It is separate from description.exclusive, which concerns the listed
// processes.
ApplicationFilter applicationFilter(const CATapDescription& description) {
  ApplicationFilter filter;
  filter.applications.insert(description.applications.begin(), description.applications.end());
  filter.exclusive = description.applicationsExclusive;
  return filter;
}

}  // namespace

OSStatus Backend::createProcessTap(const CATapDescription& description, AudioObjectID& outTapID) {
  // The calls that wait need the loop thread to keep dispatching events. On that thread itself the
  // event waited for could never arrive, so they refuse at once, before taking the lock.
  if (pw_thread_loop_in_thread(loop_)) return kAudioHardwareIllegalOperationError;
  Locked lock(loop_);
  if (!waitForSession()) return kAudioHardwareNotRunningError;
  // The listed processes are stored as the ones left out of the tap, so a description that means
  // them as the ones to take cannot be honoured.
  if (!description.exclusive) return kAudioHardwareUnsupportedOperationError;

  auto created = std::make_unique<Tap>();
  created->id = nextObjectId_++;
  created->uuid = description.uuid;
  created->name = description.name.empty() ? options_.applicationName : description.name;
  created->rate = graphRate();
  created->positions =
      description.mono ? std::vector<std::string>{"MONO"} : std::vector<std::string>{"FL", "FR"};
  // Process objects are resolved to pids once, here. An id that processObjectFor never gave out is
  // skipped without an error, so a stale entry does not keep the tap from being made.
  for (AudioObjectID process : description.processes) {
    auto pid = pidByProcessId_.find(process);
    if (pid != pidByProcessId_.end()) created->excludedPids.insert(pid->second);
  }
  created->applications = applicationFilter(description);
  // A tap that does not carry on a run starts a new one, which takes again
  // what the user took out of the earlier runs.
  created->continuesPrevious = description.continuesPrevious;
  if (!created->continuesPrevious) releasesTap_ = 0;
  // Its node is made with the aggregate device that reads it.
  outTapID = created->id;
  taps_[created->id] = std::move(created);
  return kAudioHardwareNoError;
}

OSStatus Backend::setProcessTapDescription(AudioObjectID tapID,
                                           const CATapDescription& description) {
  if (pw_thread_loop_in_thread(loop_)) return kAudioHardwareIllegalOperationError;
  Locked lock(loop_);
  Tap* found = tap(tapID);
  if (found == nullptr) return kAudioHardwareBadObjectError;
  // Only the application choice is taken over; name, channels and excluded processes stay as they
  // were at creation. It is kept on the tap even when the router gets it directly, so that a later
  // engagement starts from the current choice. The node name identifies the engaged tap, as each
  // node gets a fresh one.
  found->applications = applicationFilter(description);
  // The router holds the engaged tap's filter; a tap not engaged yet hands
  // its own over when it is.
  if (router_.engaged() && router_.tapName() == found->nodeName)
    router_.setApplications(graph_, found->applications);
  return kAudioHardwareNoError;
}

OSStatus Backend::destroyProcessTap(AudioObjectID tapID) {
  if (pw_thread_loop_in_thread(loop_)) return kAudioHardwareIllegalOperationError;
  Locked lock(loop_);
  Tap* found = tap(tapID);
  if (found == nullptr) return kAudioHardwareBadObjectError;
  // Every aggregate that reads this tap is stopped and loses its streams before the tap goes. The
  // aggregates themselves remain until they are destroyed: rebuild() passes over them because
  // their tap is no longer found, and deviceStart refuses them for want of a pair.
  for (auto& [id, aggregate] : aggregates_) {
    if (aggregate->tapId != tapID) continue;
    stopIo(*aggregate);
    destroyPair(*aggregate);
  }
  taps_.erase(tapID);
  return kAudioHardwareNoError;
}

// --- aggregate devices ------------------------------------------------------

OSStatus Backend::createAggregateDevice(const Dictionary& description, AudioObjectID& outDeviceID) {
  if (pw_thread_loop_in_thread(loop_)) return kAudioHardwareIllegalOperationError;
  Locked lock(loop_);
  if (!waitForSession()) return kAudioHardwareNotRunningError;

  // The main sub-device decides the output; the first entry of the sub-device list is used only
  // when no main one is given. Of the tap list, too, only the first entry counts.
  std::string outputUID;
  if (const std::string* main = description.text(kAudioAggregateDeviceMainSubDeviceKey)) {
    outputUID = *main;
  } else if (const Dictionary::List* subs = description.list(kAudioAggregateDeviceSubDeviceListKey);
             subs != nullptr && !subs->empty()) {
    if (const std::string* uid = subs->front().text(kAudioSubDeviceUIDKey)) outputUID = *uid;
  }
  std::string tapUID;
  if (const Dictionary::List* taps = description.list(kAudioAggregateDeviceTapListKey);
      taps != nullptr && !taps->empty()) {
    if (const std::string* uid = taps->front().text(kAudioSubTapUIDKey)) tapUID = *uid;
  }
  Tap* source = nullptr;
  for (auto& [id, candidate] : taps_)
    if (!tapUID.empty() && candidate->uuid == tapUID) source = candidate.get();
  if (source == nullptr) return kAudioHardwareBadObjectError;

  // A device's UID is its node name, so it is looked up in the graph directly. The node must also
  // be an output device with at least one channel; all this is checked before an id is spent or a
  // stream made.
  const NodeRecord* device = graph_.nodeNamed(outputUID);
  if (outputUID.empty() || device == nullptr || !isOutputDevice(*device))
    return kAudioHardwareBadDeviceError;
  const DeviceDescription output = describeDevice(graph_, *device);
  if (output.channels == 0) return kAudioHardwareBadDeviceError;

  auto created = std::make_unique<Aggregate>();
  created->id = nextObjectId_++;
  if (const std::string* uid = description.text(kAudioAggregateDeviceUIDKey)) created->uid = *uid;
  if (const std::string* name = description.text(kAudioAggregateDeviceNameKey))
    created->name = *name;
  created->outputUID = outputUID;
  created->tapId = source->id;
  created->outputChannels = output.channels;
  // The heap object stays where it is when its pointer moves into the map, so this reference
  // remains good. It has to be in the map before createPair runs, because pairChanged finds the
  // aggregate there by id when the streams report their progress.
  Aggregate& made = *created;
  aggregates_[made.id] = std::move(created);

  // Made once both streams are linked. Their formats are negotiated only when
  // the graph first runs them (the links are passive), but each stream offers
  // exactly one format, so that is the one it gets.
  auto linked = [&] {
    return made.pair && !made.pair->failed() &&
           ((made.pair->inputFormat() && made.pair->outputFormat()) || pairLinked(made));
  };
  // The wait also ends when the pair fails or is dropped with the connection while the lock is
  // released, instead of running out the timeout. Since it then reports success as well, linked()
  // is asked once more to tell a usable pair from a dead one.
  const bool ok = createPair(made) &&
                  waitUntil([&] { return !made.pair || made.pair->failed() || linked(); },
                            options_.operationTimeout) &&
                  linked();
  if (!ok) {
    destroyPair(made);
    roundTrip();
    // The order matters: the pair refers to the aggregate's shared state, so it is retired, given
    // a round trip to drain, and erased before the aggregate. The id is copied because `made`
    // ceases to exist with the last erase.
    const AudioObjectID failed = made.id;
    std::erase_if(retiring_,
                  [&](const Retiring& retiring) { return retiring.aggregate == failed; });
    aggregates_.erase(failed);
    return kAudioHardwareUnspecifiedError;
  }
  // Takes the negotiated format if the graph has already run the streams, otherwise the single one
  // each offers. With nothing playing the latter is normal, and pairChanged puts in the negotiated
  // format later.
  made.inputFormat = made.pair->inputFormat().value_or(made.pair->offeredInputFormat());
  made.outputFormat = made.pair->outputFormat().value_or(made.pair->offeredOutputFormat());
  outDeviceID = made.id;
  return kAudioHardwareNoError;
}

OSStatus Backend::destroyAggregateDevice(AudioObjectID deviceID) {
  if (pw_thread_loop_in_thread(loop_)) return kAudioHardwareIllegalOperationError;
  Locked lock(loop_);
  Aggregate* found = aggregate(deviceID);
  if (found == nullptr) return kAudioHardwareBadDeviceError;
  stopIo(*found);
  // Read before destroyPair, which moves the pair out of the aggregate; afterwards the node id
  // needed for the wait below could not be had from it.
  const std::uint32_t tapNode = found->pair ? found->pair->captureNodeId() : kInvalidId;
  destroyPair(*found);
  roundTrip();
  // Its retired pair goes now in any case: it refers to the device's state.
  std::erase_if(retiring_,
                [&](const Retiring& retiring) { return retiring.aggregate == deviceID; });
  // The tap is gone from the graph before this returns.
  if (core_ != nullptr && tapNode != kInvalidId)
    waitUntil([&] { return core_ == nullptr || graph_.node(tapNode) == nullptr; },
              options_.operationTimeout);
  // The IO procs go with the device; no cycle can reach them any more.
  found->procs.clear();
  aggregates_.erase(deviceID);
  return kAudioHardwareNoError;
}

// --- IO procs ---------------------------------------------------------------

OSStatus Backend::createIOProcIDWithBlock(AudioDeviceIOProcID& outProcID, AudioObjectID device,
                                          DispatchQueue* /*queue*/, AudioDeviceIOBlock block) {
  if (!block) return kAudioHardwareIllegalOperationError;
  Locked lock(loop_);
  Aggregate* found = aggregate(device);
  if (found == nullptr) return kAudioHardwareBadDeviceError;
  // Ids count from 1, which leaves 0 free to mean in startedProc that no block is started.
  const AudioDeviceIOProcID id = nextProcId_++;
  // Held by pointer so that the block has a fixed address: deviceStart hands that raw address to
  // the IO side, and it has to stay valid until the block is detached. Creating a proc does not
  // start it.
  found->procs[id] = std::make_unique<AudioDeviceIOBlock>(std::move(block));
  outProcID = id;
  return kAudioHardwareNoError;
}

// Publishes the block, waits for the streams to be linked, waits for earlier moves to be undone,
// and only then routes other streams into the tap. Each failure after the block is published goes
// through stopIo, so a refused start leaves no block running.
OSStatus Backend::deviceStart(AudioObjectID device, AudioDeviceIOProcID procID) {
  if (pw_thread_loop_in_thread(loop_)) return kAudioHardwareIllegalOperationError;
  Locked lock(loop_);
  Aggregate* found = aggregate(device);
  if (found == nullptr) return kAudioHardwareBadDeviceError;
  auto proc = found->procs.find(procID);
  if (proc == found->procs.end()) return kAudioHardwareIllegalOperationError;
  // Starting the running block again succeeds without touching the routing or the shared state.
  if (found->startedProc == procID) return kAudioHardwareNoError;
  // A missing pair means that the streams are waiting to be rebuilt or that the tap is gone. The
  // start is refused at once; the caller may try again later.
  if (!found->pair || found->pair->failed()) return kAudioHardwareNotRunningError;
  // A new start after the guardian stepped in routes again, once that
  // guardian has finished with the journal it took over (bounded, as its
  // own wait for the server is).
  noticeTakeover();
  // Set by a takeover noticed just now or at some earlier moment. It is cleared before
  // updateRouting is reached, since routing stays stopped while it is set. If the guardian has not
  // ended by the timeout, the start goes on all the same.
  if (interrupted_) {
    interrupted_ = false;
    if (guardian_.running())
      waitUntil([&] { return !guardian_.running(); }, options_.operationTimeout);
  }
  // One block runs per device: a second start replaces the first.
  if (found->startedProc != 0) detachBlock(found->shared);
  // The IO side gets a bare pointer into procs, so that entry must not be erased while it is
  // stored here; destroyIOProcID stops the device first for this reason.
  found->shared.block.store(proc->second.get(), std::memory_order_seq_cst);
  found->startedProc = procID;
  // Returns once both streams are linked (and, from then on, other streams are
  // routed into the tap), so a start that cannot happen is reported, not
  // assumed. The graph itself runs only while something plays.
  const bool running =
      waitUntil([&] { return !found->pair || found->pair->failed() || pairLinked(*found); },
                options_.operationTimeout);
  // The wait also returns true when the pair has failed or gone, so the link is checked again
  // rather than inferred from its result.
  if (!running || !pairLinked(*found)) {
    stopIo(*found);
    return kAudioHardwareNotRunningError;
  }
  // An earlier run's moves are undone first (bounded: a session manager that
  // never confirms them must not keep us from starting).
  waitUntil([&] { return staleJournals_.empty(); }, options_.operationTimeout);
  // Reset first, so that a reason left by an earlier refusal is not reported for this start.
  refusal_ = kAudioHardwareIllegalOperationError;
  if (!updateRouting()) {
    // Without a journal on disk or a guardian to undo it no stream is moved:
    // refuse rather than risk routing a crash could not undo, and say which.
    stopIo(*found);
    return refusal_;
  }
  return kAudioHardwareNoError;
}

OSStatus Backend::deviceStop(AudioObjectID device, AudioDeviceIOProcID procID) {
  if (pw_thread_loop_in_thread(loop_)) return kAudioHardwareIllegalOperationError;
  Locked lock(loop_);
  Aggregate* found = aggregate(device);
  if (found == nullptr) return kAudioHardwareBadDeviceError;
  // Stopping a block that is not the started one succeeds and changes nothing, so a late stop of a
  // replaced block does not silence its successor.
  if (found->startedProc == procID) stopIo(*found);
  return kAudioHardwareNoError;
}

OSStatus Backend::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) {
  if (pw_thread_loop_in_thread(loop_)) return kAudioHardwareIllegalOperationError;
  Locked lock(loop_);
  Aggregate* found = aggregate(device);
  if (found == nullptr) return kAudioHardwareBadDeviceError;
  // Stopped before the entry is erased, because erasing destroys the block the IO side may still
  // be pointed at. An id that was never created, or is already destroyed, is reported as an
  // illegal operation below.
  if (found->startedProc == procID) stopIo(*found);
  if (found->procs.erase(procID) == 0) return kAudioHardwareIllegalOperationError;
  return kAudioHardwareNoError;
}

std::unique_ptr<AudioHardware> makePipeWireHardware(Options options) {
  return std::make_unique<Backend>(std::move(options));
}

}  // namespace hal::pipewire
