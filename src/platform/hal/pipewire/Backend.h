// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The PipeWire backend behind makePipeWireHardware (private to this folder).
//
// One pw_thread_loop runs the connection. Everything below is guarded by the
// loop lock: the loop thread holds it while it dispatches events, and every
// AudioHardware call takes it (it is recursive, so a listener on the loop
// thread may read properties). Calls that wait for the server release it
// while they wait and refuse to run on the loop thread itself.
//
// Graph objects (our tap node, our streams) belong to one connection and one
// session-manager generation; the HAL objects (ids handed out) outlive them.
// When the daemon or WirePlumber goes away the graph objects are dropped and,
// once the server is back, rebuilt for the HAL objects that still exist.
//
// The code is split by concern: Backend.cpp (the connection and the
// registry's events), BackendGraph.cpp (our nodes), BackendRouting.cpp (the
// moves, the journal and the guardian), BackendHal.cpp (the AudioHardware
// calls); BackendPrivate.h holds what they share.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/hal/AudioHardware.h"
#include "platform/hal/pipewire/GraphModel.h"
#include "platform/hal/pipewire/GraphRules.h"
#include "platform/hal/pipewire/Guardian.h"
#include "platform/hal/pipewire/MoveJournal.h"
#include "platform/hal/pipewire/PipeWireHardware.h"
#include "platform/hal/pipewire/Registry.h"
#include "platform/hal/pipewire/Router.h"
#include "platform/hal/pipewire/StreamPair.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_proxy;
struct spa_source;

namespace hal::pipewire {

class Backend final : public AudioHardware, private RegistryObserver {
 public:
  explicit Backend(Options options);
  ~Backend() override;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               std::uint32_t qualifierSize, const void* qualifier,
                               std::uint32_t& outDataSize) override;
  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                           std::uint32_t qualifierSize, const void* qualifier,
                           std::uint32_t& ioDataSize, void* outData) override;
  OSStatus addPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                    DispatchQueue* queue,
                                    AudioObjectPropertyListenerBlock listener) override;
  OSStatus removePropertyListenerBlock(AudioObjectID object,
                                       const AudioObjectPropertyAddress& address,
                                       DispatchQueue* queue,
                                       AudioObjectPropertyListenerBlock listener) override;
  OSStatus createProcessTap(const CATapDescription& description, AudioObjectID& outTapID) override;
  OSStatus destroyProcessTap(AudioObjectID tapID) override;
  OSStatus setProcessTapDescription(AudioObjectID tapID,
                                    const CATapDescription& description) override;
  OSStatus createAggregateDevice(const Dictionary& description,
                                 AudioObjectID& outDeviceID) override;
  OSStatus destroyAggregateDevice(AudioObjectID deviceID) override;
  OSStatus createIOProcIDWithBlock(AudioDeviceIOProcID& outProcID, AudioObjectID device,
                                   DispatchQueue* queue, AudioDeviceIOBlock block) override;
  OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID procID) override;
  OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID procID) override;
  OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) override;

  struct Callbacks;  // the C callbacks (private)

 private:
  friend struct Callbacks;

  // A tap is a description until an aggregate device reads it: its node is
  // that device's capture stream (StreamPair), made and named with it.
  struct Tap {
    AudioObjectID id = 0;
    std::string uuid;
    std::string name;
    std::set<std::uint64_t> excludedPids;
    ApplicationFilter applications;
    bool continuesPrevious = false;
    std::uint32_t rate = 48000;
    std::vector<std::string> positions;
    // Its node in the current graph generation: the name the streams moved
    // to it target (drawn anew for every node), what mixers show of it, and
    // the suffix of its playback stream's name.
    std::string nodeName;
    std::string description;
    std::string nameSuffix;
  };

  struct Aggregate {
    AudioObjectID id = 0;
    std::string uid;
    std::string name;
    std::string outputUID;
    AudioObjectID tapId = 0;
    int generation = 0;
    std::unique_ptr<StreamPair> pair;
    std::optional<AudioStreamBasicDescription> inputFormat;
    std::optional<AudioStreamBasicDescription> outputFormat;
    std::uint32_t outputChannels = 0;
    std::map<AudioDeviceIOProcID, std::unique_ptr<AudioDeviceIOBlock>> procs;
    AudioDeviceIOProcID startedProc = 0;
    IoShared shared;
  };

  struct Registration {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    AudioObjectPropertyListenerBlock block;
  };

  // Connection (loop lock held).
  void tryConnect();
  void scheduleReconnect();
  void dropConnection(const char* reason);
  void onCoreDone(std::uint32_t id, int seq);
  void onCoreError(std::uint32_t id, int seq, int res, const char* message);
  void becomeReady();
  // Waits with the lock held (released meanwhile) until `done()` or the timeout.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // A round trip to the server: every request sent before it has been handled.
  bool roundTrip();
  // Waits (up to the operation timeout) for a connection with a session manager.
  bool waitForSession();

  // RegistryObserver (loop thread).
  void nodeChanged(const NodeRecord& node) override;
  void nodeRemoved(const NodeRecord& node) override;
  void clientChanged(std::uint32_t clientId) override;
  void topologyChanged() override;
  void metadataSynced(const std::string& name) override;
  void metadataRemoved(const std::string& name) override;
  void metadataChanged(const std::string& name, std::uint32_t subject,
                       std::string_view key) override;

  // Graph objects.
  bool createPair(Aggregate& aggregate);
  void destroyPair(Aggregate& aggregate);
  void retirePair(Aggregate& aggregate);
  void dropGraphObjects();
  void scheduleRebuild(std::chrono::milliseconds delay);
  void rebuild();
  void pairChanged(AudioObjectID aggregateId);
  // Engages the router for the running aggregate; false when the journal
  // could not be written (nothing moved).
  bool updateRouting();
  // Both streams connected, the tap ready to take streams (its ports are
  // there) and the playback linked to a device:
  // what a stream moved into the tap needs to be heard, whether or not the
  // graph runs at the moment.
  bool pairLinked(const Aggregate& aggregate) const;
  void stopIo(Aggregate& aggregate);
  void recoverJournals();
  void checkStaleJournals();
  bool journalMoves(const std::string& tapName, const std::vector<MoveEntry>& entries,
                    bool engaged);
  // Starts one unless one runs; false (logged once per cause) when none can.
  bool startGuardian();
  void stopGuardian(bool release);
  void guardianEnded();
  // The guardian has put every stream back while we did not respond
  // (Liveness.h): stops routing without a write of ours, once per takeover.
  // True while routing stays stopped (until the next start of our IO).
  bool noticeTakeover();
  // Tells the guardian whether our data path should be running now.
  void updateDataRunning();
  // Node names free of other instances' nodes: "" or a suffix such as ".2".
  std::string freeNameSuffix(const Aggregate& aggregate) const;
  // A tap name no node has (nor, in all likelihood, ever had).
  std::string freshTapName();
  // A configured default output naming our tap goes back to the user's own.
  void guardConfiguredSink();

  // The catalogue as the HAL shows it.
  struct ListedDevice {
    AudioObjectID id;
    DeviceDescription description;
    friend bool operator==(const ListedDevice&, const ListedDevice&) = default;
  };
  std::vector<ListedDevice> listDevices();
  AudioObjectID defaultDevice();
  const NodeRecord* deviceNode(AudioObjectID id) const;
  AudioObjectID processObjectFor(std::uint64_t pid);
  // Objects for the applications that play now (one per name, kept for the
  // backend's life so that an id stays that application's).
  std::vector<AudioObjectID> playingApplications();
  void publish();
  void fire(std::uint32_t selector);
  std::uint32_t graphRate() const;
  std::uint32_t configuredQuantum() const;
  // kSoundServerRunning while connected and PulseAudio does not hold the
  // applications' sound; else which of the two problems it is.
  std::uint32_t soundServer() const;

  Tap* tap(AudioObjectID id);
  Aggregate* aggregate(AudioObjectID id);

  Options options_;
  std::string instanceToken_;
  std::mt19937_64 random_;
  // The configured default output as it was while it named none of our taps
  // (none: not set).
  std::optional<MetadataValue> userConfiguredSink_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  struct CoreHooks;
  std::unique_ptr<CoreHooks> coreHooks_;
  std::unique_ptr<Registry> registry_;
  GraphModel graph_;
  bool ready_ = false;
  int initStage_ = 0;
  int initSeq_ = 0;
  int lastDoneSeq_ = 0;
  bool dropPending_ = false;
  spa_source* reconnectTimer_ = nullptr;
  spa_source* rebuildTimer_ = nullptr;
  spa_source* dropTimer_ = nullptr;
  // Devices listed but no default among them: the default metadata is read
  // anew after a moment, a few times at most, until one resolves.
  spa_source* defaultsTimer_ = nullptr;
  int defaultsRereads_ = 0;
  bool defaultsRereadArmed_ = false;
  std::chrono::milliseconds reconnectDelay_;
  int rebuildFailures_ = 0;
  // THRUMMER_PW_TRACE set: stream states and routing decisions go to the log.
  bool trace_ = false;

  // The "default" metadata of the current connection, whichever it is.
  struct CurrentMetadata final : MetadataWriter {
    Registry* registry = nullptr;
    void set(std::uint32_t subject, std::string_view key, const std::string* type,
             const std::string* value) override {
      if (registry != nullptr) registry->set(subject, key, type, value);
    }
  };
  CurrentMetadata metadataWriter_;
  MoveJournal journal_;
  std::string journalError_;
  Router router_;
  Guardian guardian_;
  std::string guardianProgram_;
  std::string guardianError_;
  spa_source* guardianWatch_ = nullptr;
  // Why the latest refused engagement moved nothing (kRoutingJournalUnwritableError
  // or kRoutingGuardianMissingError): what a refused start reports.
  OSStatus refusal_ = kAudioHardwareIllegalOperationError;
  // Earlier runs' journals whose restores were sent and are not yet seen.
  std::vector<MoveJournal::Found> staleJournals_;
  AudioObjectID engagedAggregate_ = 0;
  // The tap of the current run that the router was last engaged for (0: none,
  // or a new run has begun since). Engaged again (its nodes rebuilt), or
  // followed by a tap that continues it, the router keeps the streams the
  // user took out.
  AudioObjectID releasesTap_ = 0;
  // Liveness (Liveness.h): takeovers already handled, and whether routing
  // stays stopped after one.
  std::uint32_t takeoversSeen_ = 0;
  bool interrupted_ = false;
  // The thread that made the backend, whose waits count as its liveness beats.
  std::thread::id mainThread_;

  AudioObjectID nextObjectId_ = 2;  // 1 is the system object
  AudioDeviceIOProcID nextProcId_ = 1;
  std::map<std::uint64_t, AudioObjectID> deviceIdBySerial_;
  std::map<AudioObjectID, std::uint64_t> deviceSerialById_;
  std::map<std::uint64_t, AudioObjectID> processIdByPid_;
  std::map<AudioObjectID, std::uint64_t> pidByProcessId_;
  std::map<std::string, AudioObjectID, std::less<>> objectByApplication_;
  std::map<AudioObjectID, std::string> applicationByObject_;
  std::map<AudioObjectID, std::unique_ptr<Tap>> taps_;
  std::map<AudioObjectID, std::unique_ptr<Aggregate>> aggregates_;
  // Stream pairs made inactive and destroyed once the server has answered a
  // round trip sent after that (see retirePair).
  struct Retiring {
    int seq;
    AudioObjectID aggregate;
    std::unique_ptr<StreamPair> pair;
  };
  std::vector<Retiring> retiring_;
  std::vector<Registration> listeners_;
  std::vector<ListedDevice> publishedDevices_;
  AudioObjectID publishedDefault_ = 0;
};

}  // namespace hal::pipewire
