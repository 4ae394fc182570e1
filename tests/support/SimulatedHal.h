// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An in-memory audio HAL for unit tests: scriptable devices, injected statuses,
// a log of every call, listener firing and an IO driver on threads of their
// own. It behaves like a plausible backend:
//   - reads answer from the scripted devices, taps and aggregate devices;
//     unknown objects give "!obj", unknown properties "who?", too little room "!siz";
//   - a call failed by injection has no effect;
//   - destroyIOProcID, and destroying an aggregate device (which ends its IO
//     procs), wait until no IO cycle is running, so the backend holds no copy
//     of a removed block once the call returns.
//
// Scripting and the HAL calls: the test's main thread. Cycles and listeners
// run on threads of their own. Everything is guarded by one mutex.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/hal/AudioHardware.h"

namespace sim {

// A packed 32-bit float linear PCM format.
hal::AudioStreamBasicDescription floatFormat(double sampleRateInHz, std::uint32_t channels,
                                             bool interleaved = true);

struct Device {
  hal::AudioObjectID id = 0;
  std::string uid;
  std::optional<std::string> name = std::string("Speakers");  // none: read gives a null reference
  std::uint32_t transport = hal::kAudioDeviceTransportTypeBuiltIn;
  std::vector<std::uint32_t> outputStreams{2};  // channels of each output stream
  std::optional<hal::AudioStreamBasicDescription> outputFormat = floatFormat(48000, 2);
  std::optional<std::uint32_t> bufferFrameSize = 512;
};

// One HAL call: its platform name and its arguments in readable form.
struct Call {
  std::string operation;
  std::string arguments;
  std::string text() const { return operation + "(" + arguments + ")"; }
};

class SimulatedHal : public hal::AudioHardware {
 public:
  // Matches every object in failPropertyRead/failPropertySize.
  static constexpr hal::AudioObjectID kAnyObject = 0;
  // The audio object of this process that "id2p" answers by default.
  static constexpr hal::AudioObjectID kOwnProcessObject = 77;
  // Taps and aggregate devices get ids from here on.
  static constexpr hal::AudioObjectID kFirstCreatedID = 1000;

  SimulatedHal();
  ~SimulatedHal() override;

  // --- Scripting -----------------------------------------------------------
  void addDevice(Device device);
  void removeDevice(hal::AudioObjectID id);
  void renameDevice(hal::AudioObjectID id, std::optional<std::string> name);
  void setDefaultOutputDevice(hal::AudioObjectID id);
  // "id2p" answers `object` for `pid` (0: a process the HAL does not know).
  void setProcessObject(pid_t pid, hal::AudioObjectID object);
  // The applications that play now ("prs#", each answering "pbid").
  void setPlayingApplications(std::vector<std::string> names);
  // Format of taps created from now on (none: "tfmt" cannot be read).
  void setTapFormat(std::optional<hal::AudioStreamBasicDescription> format);
  // What "srvr" of the system object answers; unanswered (none) by default.
  void setSoundServer(std::optional<std::uint32_t> state);
  // Reads of (object, selector, scope) fail with `status`, data or size query.
  void failPropertyRead(hal::AudioObjectID object, std::uint32_t selector, std::uint32_t scope,
                        hal::OSStatus status);
  void failPropertySize(hal::AudioObjectID object, std::uint32_t selector, std::uint32_t scope,
                        hal::OSStatus status);
  // The next call of `operation` (its platform name, e.g. "AudioDeviceStart")
  // returns `status` without effect; queued, one per call.
  void failNext(const std::string& operation, hal::OSStatus status);
  // Every call of `operation` returns `status` until set back to 0.
  void setStatus(const std::string& operation, hal::OSStatus status);

  // --- Observation ---------------------------------------------------------
  std::vector<Call> calls() const;
  std::vector<std::string> operations() const;  // names only, in call order
  void clearCalls();

  struct Listener {
    hal::AudioObjectID object;
    hal::AudioObjectPropertyAddress address;
    hal::AudioObjectPropertyListenerBlock block;
  };
  std::vector<Listener> listeners() const;

  struct Tap {
    hal::AudioObjectID id;
    hal::CATapDescription description;
    std::optional<hal::AudioStreamBasicDescription> format;
  };
  struct Aggregate {
    hal::AudioObjectID id;
    hal::Dictionary description;
  };
  struct IOProc {
    hal::AudioDeviceIOProcID id;
    hal::AudioObjectID device;
    bool started;
  };
  std::vector<Tap> taps() const;              // live ones
  std::vector<Aggregate> aggregates() const;  // live ones
  std::vector<IOProc> ioProcs() const;
  // Everything ever created, live or not, in creation order.
  std::vector<hal::CATapDescription> createdTapDescriptions() const;
  std::vector<hal::Dictionary> createdAggregateDescriptions() const;

  // --- Listener firing -----------------------------------------------------
  // Calls every block registered on the system object for `selector` from a
  // thread of its own, and returns once that thread has finished.
  void fireListeners(std::uint32_t selector);

  // --- IO driver -----------------------------------------------------------
  // Runs `count` cycles of every started IO proc on a thread of its own, each
  // with these buffer lists, and waits for them.
  void runCycles(int count, const hal::AudioBufferList* input, hal::AudioBufferList* output);
  // The same without waiting; join the returned thread.
  std::thread runCyclesAsync(int count, const hal::AudioBufferList* input,
                             hal::AudioBufferList* output);
  // The next cycle, once it holds its blocks, waits before calling them until
  // releaseHeldCycle(). Lets a test act while the IO thread is inside a cycle.
  void holdNextCycle();
  void waitUntilCycleHeld();
  void releaseHeldCycle();
  // Blocks until a destroy call is waiting for the running cycle to end.
  void waitUntilDestroyWaitsForCycle();
  // Off: destroy calls return at once and a running cycle finishes with the
  // block it holds, like a backend that releases lazily. On by default.
  void setDestroyWaitsForCycle(bool waits);

  // --- hal::AudioHardware --------------------------------------------------
  hal::OSStatus getPropertyDataSize(hal::AudioObjectID object,
                                    const hal::AudioObjectPropertyAddress& address,
                                    std::uint32_t qualifierSize, const void* qualifier,
                                    std::uint32_t& outDataSize) override;
  hal::OSStatus getPropertyData(hal::AudioObjectID object,
                                const hal::AudioObjectPropertyAddress& address,
                                std::uint32_t qualifierSize, const void* qualifier,
                                std::uint32_t& ioDataSize, void* outData) override;
  hal::OSStatus addPropertyListenerBlock(hal::AudioObjectID object,
                                         const hal::AudioObjectPropertyAddress& address,
                                         hal::DispatchQueue* queue,
                                         hal::AudioObjectPropertyListenerBlock listener) override;
  hal::OSStatus removePropertyListenerBlock(
      hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address,
      hal::DispatchQueue* queue, hal::AudioObjectPropertyListenerBlock listener) override;
  hal::OSStatus createProcessTap(const hal::CATapDescription& description,
                                 hal::AudioObjectID& outTapID) override;
  hal::OSStatus destroyProcessTap(hal::AudioObjectID tapID) override;
  hal::OSStatus setProcessTapDescription(hal::AudioObjectID tapID,
                                         const hal::CATapDescription& description) override;
  hal::OSStatus createAggregateDevice(const hal::Dictionary& description,
                                      hal::AudioObjectID& outDeviceID) override;
  hal::OSStatus destroyAggregateDevice(hal::AudioObjectID deviceID) override;
  hal::OSStatus createIOProcIDWithBlock(hal::AudioDeviceIOProcID& outProcID,
                                        hal::AudioObjectID device, hal::DispatchQueue* queue,
                                        hal::AudioDeviceIOBlock block) override;
  hal::OSStatus deviceStart(hal::AudioObjectID device, hal::AudioDeviceIOProcID procID) override;
  hal::OSStatus deviceStop(hal::AudioObjectID device, hal::AudioDeviceIOProcID procID) override;
  hal::OSStatus destroyIOProcID(hal::AudioObjectID device,
                                hal::AudioDeviceIOProcID procID) override;

 private:
  using Lock = std::unique_lock<std::mutex>;
  using PropertyKey = std::tuple<hal::AudioObjectID, std::uint32_t, std::uint32_t>;
  struct Answer;
  struct Proc {
    hal::AudioDeviceIOProcID id;
    hal::AudioObjectID device;
    std::shared_ptr<const hal::AudioDeviceIOBlock> block;
    bool started = false;
  };

  void record(std::string operation, std::string arguments);
  hal::OSStatus injected(const std::string& operation);
  std::optional<hal::OSStatus> propertyFailure(
      const std::map<PropertyKey, hal::OSStatus>& failures, hal::AudioObjectID object,
      const hal::AudioObjectPropertyAddress& address) const;
  Answer answer(hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address,
                std::uint32_t qualifierSize, const void* qualifier) const;
  const Device* findDevice(hal::AudioObjectID id) const;
  const Device* findDeviceByUID(const std::string& uid) const;
  const Tap* findTap(hal::AudioObjectID id) const;
  const Aggregate* findAggregate(hal::AudioObjectID id) const;
  std::string blockLabel(const hal::AudioObjectPropertyListenerBlock& block);
  // Removes procs matching `drop`, then waits until no cycle runs (when enabled).
  template <class Predicate>
  void dropProcs(Lock& lock, Predicate drop);
  void cycleLoop(int count, const hal::AudioBufferList* input, hal::AudioBufferList* output);

  mutable std::mutex mutex_;
  std::condition_variable changed_;

  std::vector<Device> devices_;
  hal::AudioObjectID defaultOutput_ = 0;
  std::map<pid_t, hal::AudioObjectID> processObjects_;
  std::vector<std::pair<hal::AudioObjectID, std::string>> playingApplications_;
  std::optional<hal::AudioStreamBasicDescription> tapFormat_;
  std::optional<std::uint32_t> soundServer_;
  std::map<PropertyKey, hal::OSStatus> readFailures_;
  std::map<PropertyKey, hal::OSStatus> sizeFailures_;
  std::map<std::string, std::deque<hal::OSStatus>> nextStatuses_;
  std::map<std::string, hal::OSStatus> statuses_;

  std::vector<Call> calls_;
  std::vector<Listener> listeners_;
  std::vector<std::weak_ptr<const hal::AudioObjectPropertyListener>> seenBlocks_;
  std::vector<Tap> taps_;
  std::vector<Aggregate> aggregates_;
  std::vector<hal::CATapDescription> tapHistory_;
  std::vector<hal::Dictionary> aggregateHistory_;
  std::vector<Proc> procs_;
  hal::AudioObjectID nextObjectID_ = kFirstCreatedID;
  hal::AudioDeviceIOProcID nextProcID_ = 1;

  int cyclesRunning_ = 0;
  bool holdNext_ = false;
  bool cycleHeld_ = false;
  int destroysWaiting_ = 0;
  bool destroyWaitsForCycle_ = true;
};

// Readable form of a dictionary, keys in order: {name=..., taps=[{uid=..., drift=true}]}.
std::string describe(const hal::Dictionary& dictionary);

}  // namespace sim
