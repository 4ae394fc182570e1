// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dispatch/qt/QtMainQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>

namespace dispatch {

// Queued invocations and timers hang off this object, so destroying it drops
// whatever has not run yet.
struct QtMainQueue::Receiver : QObject {};

namespace {

using Clock = std::chrono::steady_clock;

// QTimer counts whole milliseconds in an int. Waits are rounded up so a job
// never runs early, and a wait longer than the int range re-arms until the
// deadline is reached.
std::chrono::milliseconds timerInterval(Clock::duration remaining) {
  using std::chrono::milliseconds;
  if (remaining <= Clock::duration::zero()) return milliseconds(0);
  const auto rounded = std::chrono::ceil<milliseconds>(remaining);
  return std::min(rounded, milliseconds(std::numeric_limits<int>::max()));
}

class QtDelayedJob final : public DelayedJob, public std::enable_shared_from_this<QtDelayedJob> {
 public:
  QtDelayedJob(QObject* parent, Clock::time_point deadline, Job job)
      : timer_(new QTimer(parent)), deadline_(deadline), job_(std::move(job)) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
  }
  ~QtDelayedJob() override = default;

  // The timer keeps the handle alive through its connection, so dropping the
  // caller's handle does not cancel the job.
  void arm() {
    QObject::connect(timer_, &QTimer::timeout, timer_,
                     [self = shared_from_this()] { self->fire(); });
    timer_->start(timerInterval(deadline_ - Clock::now()));
  }

  void cancel() override {
    job_ = nullptr;
    if (timer_) {
      timer_->stop();
      timer_->deleteLater();  // releases the self-reference held by the connection
    }
  }

 private:
  void fire() {
    const auto remaining = deadline_ - Clock::now();
    if (remaining > Clock::duration::zero()) {
      timer_->start(timerInterval(remaining));
      return;
    }
    Job job = std::move(job_);
    job_ = nullptr;
    timer_->deleteLater();
    if (job) job();
  }

  QPointer<QTimer> timer_;
  Clock::time_point deadline_;
  Job job_;
};

}  // namespace

QtMainQueue::QtMainQueue() : receiver_(std::make_unique<Receiver>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(Job job) {
  QMetaObject::invokeMethod(
      receiver_.get(), [job = std::move(job)]() mutable { job(); }, Qt::QueuedConnection);
}

std::shared_ptr<DelayedJob> QtMainQueue::postAfter(std::chrono::nanoseconds delay, Job job) {
  const auto now = Clock::now();
  const auto wait =
      std::max(std::chrono::duration_cast<Clock::duration>(delay), Clock::duration::zero());
  // An absurdly long wait saturates instead of overflowing the clock.
  const auto deadline =
      wait >= Clock::time_point::max() - now ? Clock::time_point::max() : now + wait;
  auto handle = std::make_shared<QtDelayedJob>(receiver_.get(), deadline, std::move(job));
  handle->arm();
  return handle;
}

}  // namespace dispatch
