// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ManualMainQueue.h"

#include <algorithm>
#include <optional>

namespace sim {

// Keeps posted jobs, delayed jobs and a virtual clock in one shared state guarded by its mutex.
// runPending() drains the posted jobs, and advance() steps the clock from one due time to the
// next, draining the posted jobs after each delayed one. Jobs are moved out under the lock but run
// after it is released, so a job may itself post, schedule or cancel without deadlock.
struct ManualMainQueue::State {
  struct Delayed {
    std::chrono::nanoseconds due;
    std::uint64_t sequence;
    dispatch::Job job;
  };
  mutable std::mutex mutex;
  std::deque<dispatch::Job> posted;
  std::vector<Delayed> delayed;
  std::chrono::nanoseconds now{0};
  std::uint64_t nextSequence = 0;

  void cancel(std::uint64_t sequence) {
    std::lock_guard lock(mutex);
    // A job that has run or been cancelled is no longer in the list, so a late or repeated cancel
    // matches nothing and does no harm.
    std::erase_if(delayed, [&](const Delayed& d) { return d.sequence == sequence; });
  }
};

namespace {

// Cancels through a weak reference, so a handle may outlive the queue.
class Handle : public dispatch::DelayedJob {
 public:
  explicit Handle(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  void cancel() override { cancel_(); }

 private:
  std::function<void()> cancel_;
};

}  // namespace

ManualMainQueue::ManualMainQueue() : state_(std::make_shared<State>()) {}
ManualMainQueue::~ManualMainQueue() = default;

void ManualMainQueue::post(dispatch::Job job) {
  std::lock_guard lock(state_->mutex);
  state_->posted.push_back(std::move(job));
}

std::shared_ptr<dispatch::DelayedJob> ManualMainQueue::postAfter(std::chrono::nanoseconds delay,
                                                                 dispatch::Job job) {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t sequence = state_->nextSequence++;
  // A negative delay counts as zero. Even then the job waits for advance(), since runPending()
  // looks at posted jobs only.
  state_->delayed.push_back(State::Delayed{
      state_->now + std::max(delay, std::chrono::nanoseconds(0)), sequence, std::move(job)});
  return std::make_shared<Handle>([weak = std::weak_ptr<State>(state_), sequence] {
    if (auto state = weak.lock()) state->cancel(sequence);
  });
}

std::size_t ManualMainQueue::runPending() {
  std::size_t ran = 0;
  for (;;) {
    dispatch::Job job;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->posted.empty()) return ran;
      job = std::move(state_->posted.front());
      state_->posted.pop_front();
    }
    // An empty job is skipped but still counted as run.
    if (job) job();
    ++ran;
  }
}

std::size_t ManualMainQueue::advance(std::chrono::nanoseconds duration) {
  std::chrono::nanoseconds target;
  {
    std::lock_guard lock(state_->mutex);
    // The end time is fixed before any job runs, so jobs can't stretch the advance.
    target = state_->now + duration;
  }
  std::size_t ran = runPending();
  for (;;) {
    dispatch::Job job;
    {
      std::lock_guard lock(state_->mutex);
      auto& delayed = state_->delayed;
      auto next =
          std::min_element(delayed.begin(), delayed.end(), [](const auto& a, const auto& b) {
            return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
          });
      if (next == delayed.end() || next->due > target) break;
      // The clock moves before the job runs, so a delay the job asks for counts from its own due
      // time and may still fall within this advance.
      state_->now = next->due;
      job = std::move(next->job);
      delayed.erase(next);
    }
    if (job) job();
    ++ran;
    ran += runPending();
  }
  {
    std::lock_guard lock(state_->mutex);
    // Reaches the end time even when the last job was due earlier or there was none.
    state_->now = target;
  }
  return ran + runPending();
}

std::chrono::nanoseconds ManualMainQueue::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

std::size_t ManualMainQueue::pendingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->posted.size();
}

std::size_t ManualMainQueue::scheduledCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->delayed.size();
}

}  // namespace sim
