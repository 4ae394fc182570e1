// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/support/HalView.h"

#include <thread>

namespace itest {

namespace {

// Reads device properties through the audio-hardware interface, counts its change notifications
// and runs a main queue on the test's own thread. The device list is read in two steps, first its
// size and then the data, and each id is then queried for its details. ListenerCount shares its
// counter with the registered block, while LoopQueue shares its job lists between posting threads
// and runUntil() under one mutex. Posted jobs run only while some thread is inside runUntil() or
// runFor().
hal::AudioObjectPropertyAddress address(
    std::uint32_t selector, std::uint32_t scope = hal::kAudioObjectPropertyScopeGlobal) {
  return {selector, scope, hal::kAudioObjectPropertyElementMain};
}

std::optional<std::string> text(hal::AudioHardware& hardware, hal::AudioObjectID id,
                                std::uint32_t selector) {
  hal::CFStringRef ref = nullptr;
  std::uint32_t size = sizeof(ref);
  if (hardware.getPropertyData(id, address(selector), 0, nullptr, size, &ref) != 0 || !ref)
    return std::nullopt;
  // The text is copied into a std::string before the reference is released, so the result does not
  // depend on it.
  std::string value = hal::stringValue(ref);
  hal::releaseString(ref);
  return value;
}

}  // namespace

std::string fourCC(std::uint32_t code) {
  // Takes the bytes from the highest down: 0x75736220 becomes "usb " with its trailing space.
  return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

std::vector<HalDevice> devices(hal::AudioHardware& hardware) {
  std::uint32_t size = 0;
  if (hardware.getPropertyDataSize(1, address(hal::kAudioHardwarePropertyDevices), 0, nullptr,
                                   size) != 0)
    return {};
  std::vector<hal::AudioObjectID> ids(size / 4);
  if (!ids.empty() && hardware.getPropertyData(1, address(hal::kAudioHardwarePropertyDevices), 0,
                                               nullptr, size, ids.data()) != 0)
    return {};
  // The list may shrink between the two calls; if the read reports fewer bytes in size, the
  // surplus ids are dropped here.
  ids.resize(size / 4);
  std::vector<HalDevice> result;
  for (hal::AudioObjectID id : ids) {
    HalDevice device;
    device.id = id;
    device.uid = text(hardware, id, hal::kAudioDevicePropertyDeviceUID).value_or("");
    device.name = text(hardware, id, hal::kAudioObjectPropertyName).value_or("Unknown");
    std::uint32_t transport = 0, transportSize = 4;
    hardware.getPropertyData(id, address(hal::kAudioDevicePropertyTransportType), 0, nullptr,
                             transportSize, &transport);
    device.transport = fourCC(transport);
    std::uint32_t layoutSize = 0;
    auto layoutAddress =
        address(hal::kAudioDevicePropertyStreamConfiguration, hal::kAudioObjectPropertyScopeOutput);
    if (hardware.getPropertyDataSize(id, layoutAddress, 0, nullptr, layoutSize) == 0 &&
        layoutSize > 0) {
      // Whole 64-bit words give the list the alignment its pointers need. The size rounds up: 20
      // bytes take (20 + 7) / 8 = 3 words.
      std::vector<std::uint64_t> storage((layoutSize + 7) / 8);
      if (hardware.getPropertyData(id, layoutAddress, 0, nullptr, layoutSize, storage.data()) ==
          0) {
        const auto* list = reinterpret_cast<const hal::AudioBufferList*>(storage.data());
        // Summing over the buffers makes the layout irrelevant: one interleaved buffer of 2
        // channels and two buffers of 1 both give 2. A device without an output layout stays
        // listed with 0 channels.
        for (std::uint32_t i = 0; i < list->mNumberBuffers; ++i)
          device.channels += list->mBuffers[i].mNumberChannels;
      }
    }
    result.push_back(device);
  }
  return result;
}

hal::AudioObjectID defaultDevice(hal::AudioHardware& hardware) {
  hal::AudioObjectID id = 0;
  std::uint32_t size = 4;
  if (hardware.getPropertyData(1, address(hal::kAudioHardwarePropertyDefaultOutputDevice), 0,
                               nullptr, size, &id) != 0)
    return 0;
  return id;
}

std::optional<HalDevice> deviceWithUID(hal::AudioHardware& hardware, const std::string& uid) {
  for (const HalDevice& device : devices(hardware))
    if (device.uid == uid) return device;
  return std::nullopt;
}

ListenerCount::ListenerCount(hal::AudioHardware& hardware, std::uint32_t selector)
    : hardware_(hardware),
      address_(address(selector)),
      count_(std::make_shared<std::atomic<int>>(0)) {
  // The block captures the shared counter and not this object, so a notification still under way
  // during destruction increments a live counter. The block is kept because removal takes the same
  // one.
  block_ = std::make_shared<const hal::AudioObjectPropertyListener>(
      [count = count_](std::uint32_t, const hal::AudioObjectPropertyAddress*) { ++*count; });
  hardware_.addPropertyListenerBlock(1, address_, nullptr, block_);
}

ListenerCount::~ListenerCount() {
  hardware_.removePropertyListenerBlock(1, address_, nullptr, block_);
}

bool ListenerCount::waitAbove(int than, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count is tested before the deadline, so a count already high enough succeeds even with a
  // timeout of zero.
  while (count_->load() <= than) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void LoopQueue::post(dispatch::Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

namespace {
class Cancellable : public dispatch::DelayedJob {
 public:
  explicit Cancellable(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  void cancel() override { *flag_ = true; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};
}  // namespace

// Cancelling just sets the flag; the entry stays in timed_ until it is due and is then dropped. A
// job already moved to jobs_ runs regardless.
std::shared_ptr<dispatch::DelayedJob> LoopQueue::postAfter(std::chrono::nanoseconds delay,
                                                           dispatch::Job job) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timed_.push_back(
        Timed{std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay),
              std::move(job), flag});
  }
  wake_.notify_all();
  return std::make_shared<Cancellable>(flag);
}

bool LoopQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    dispatch::Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      // Moves at most one due entry per pass, since erasing invalidates the iterator; further due
      // entries follow in later passes. It joins the back, behind jobs already posted.
      for (auto it = timed_.begin(); it != timed_.end(); ++it) {
        if (it->due <= now) {
          if (!*it->cancelled) jobs_.push_back(std::move(it->job));
          timed_.erase(it);
          break;
        }
      }
      if (jobs_.empty()) {
        // The timeout counts only when no job is ready, and done() gets one last look.
        if (now >= deadline) return done();
        auto until = deadline;
        for (const auto& timed : timed_) until = std::min(until, timed.due);
        // Waits for the next delayed job or the deadline, but at most 20 ms, because done() may
        // depend on something that changes without waking this queue.
        wake_.wait_until(lock, std::min(until, now + std::chrono::milliseconds(20)));
        continue;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs outside the lock, so a job may itself post to this queue.
    job();
  }
  return true;
}

void LoopQueue::runFor(std::chrono::milliseconds duration) {
  runUntil([] { return false; }, duration);
}

}  // namespace itest
