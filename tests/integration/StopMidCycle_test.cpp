// SPDX-License-Identifier: GPL-3.0-or-later
// Stopping while a cycle is inside the IO block, on a real session: the call
// that ends the IO (whichever the caller makes first) returns only after that
// cycle has left the block, and once the IO proc is destroyed nothing holds
// the block any more. The cycle is held in the block by the test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "integration/support/GainBlock.h"
#include "integration/support/Session.h"
#include "integration/support/SessionTest.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the IO block and the test share.
struct Hold {
  std::atomic<bool> armed{false};     // the next cycle stays in the block
  std::atomic<bool> inside{false};    // a held cycle is in the block
  std::atomic<bool> release{false};   // the held cycle may leave
  std::atomic<bool> left{false};      // the held cycle has left the block
  std::atomic<bool> returned{false};  // the stopping call has returned
  std::atomic<bool> leftBeforeReturn{false};
};

enum class Stop { deviceStopFirst, destroyIOProcFirst, destroyAggregateFirst };

class PipeWireStopMidCycle : public itest::SessionTest,
                             public ::testing::WithParamInterface<Stop> {};

TEST_P(PipeWireStopMidCycle, TheStoppingCallReturnsOnlyAfterTheCycleInTheBlockEnds) {
  auto player = itest::playTone(itest::writeTone(dir.path(), 997, 0.25, 30), "tonegen");
  ASSERT_NO_FATAL_FAILURE(makeTapAndDevice("00000000-0000-4000-8000-0000000000E1"));

  auto hold = std::make_shared<Hold>();
  std::atomic<std::uint64_t> cycles{0};
  // The block's own reference: it is gone once the backend has let go of the block.
  std::weak_ptr<Hold> blockReference = hold;
  hal::AudioDeviceIOProcID proc = 0;
  ASSERT_EQ(hardware->createIOProcIDWithBlock(
                proc, device, nullptr,
                [hold, &cycles](const hal::AudioTimeStamp*, const hal::AudioBufferList* in,
                                const hal::AudioTimeStamp*, hal::AudioBufferList* out,
                                const hal::AudioTimeStamp*) {
                  cycles.fetch_add(1, std::memory_order_relaxed);
                  itest::applyGain(2.0f, in, out);
                  if (!hold->armed.exchange(false)) return;
                  hold->inside = true;
                  // Bounded, so that a broken backend fails the test instead of hanging it.
                  const auto until = Clock::now() + 5s;
                  while (!hold->release && Clock::now() < until) {
                  }
                  hold->left = true;
                }),
            0);
  ASSERT_EQ(hardware->deviceStart(device, proc), 0);
  ASSERT_TRUE(itest::waitFor([&] { return cycles.load() >= 10; }, 5s)) << "no IO cycles";

  hold->armed = true;
  ASSERT_TRUE(itest::waitFor([&] { return hold->inside.load(); }, 5s));
  const Stop stop = GetParam();
  std::thread stopper([&] {
    switch (stop) {
      case Stop::deviceStopFirst:
        hardware->deviceStop(device, proc);
        break;
      case Stop::destroyIOProcFirst:
        hardware->destroyIOProcID(device, proc);
        break;
      case Stop::destroyAggregateFirst:
        hardware->destroyAggregateDevice(device);
        break;
    }
    hold->leftBeforeReturn = hold->left.load();
    hold->returned = true;
  });
  // The call waits as long as the cycle is held.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(hold->returned.load()) << "returned while a cycle was still in the block";
  hold->release = true;
  stopper.join();
  EXPECT_TRUE(hold->leftBeforeReturn.load());

  // No cycle reaches the block any more, whatever comes next.
  const std::uint64_t after = cycles.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cycles.load(), after);
  if (stop == Stop::deviceStopFirst) {
    EXPECT_EQ(hardware->destroyIOProcID(device, proc), 0);
  }
  if (stop != Stop::destroyAggregateFirst) {
    EXPECT_EQ(hardware->destroyAggregateDevice(device), 0);
  }
  hold.reset();
  EXPECT_TRUE(blockReference.expired()) << "the backend still holds the IO block";
  EXPECT_EQ(hardware->destroyProcessTap(tap), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, PipeWireStopMidCycle,
                         ::testing::Values(Stop::deviceStopFirst, Stop::destroyIOProcFirst,
                                           Stop::destroyAggregateFirst),
                         [](const auto& info) {
                           switch (info.param) {
                             case Stop::deviceStopFirst:
                               return std::string("DeviceStopFirst");
                             case Stop::destroyIOProcFirst:
                               return std::string("DestroyIOProcFirst");
                             case Stop::destroyAggregateFirst:
                               break;
                           }
                           return std::string("DestroyAggregateFirst");
                         });

}  // namespace
