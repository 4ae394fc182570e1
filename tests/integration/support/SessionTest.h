// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The fixture of the tests that drive the PipeWire backend in-process on a
// real session: a directory for their files, the backend itself and a main
// queue the test runs, and the tap and aggregate device most of them start
// from. A parameterised test adds ::testing::WithParamInterface<T>.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "integration/support/HalView.h"
#include "integration/support/Session.h"
#include "platform/hal/AudioHardware.h"

namespace itest {

class SessionTest : public ::testing::Test {
 protected:
  SessionTest();

  // A stereo tap of every process's output under `uuid` and an aggregate
  // device that plays it on `outputUID`: sets `tap` and `device`. A failure
  // fails the test; call it through ASSERT_NO_FATAL_FAILURE.
  void makeTapAndDevice(const std::string& uuid, const std::string& outputUID = "headphones");
  // The same from a tap description of the test's own.
  void makeTapAndDevice(const hal::CATapDescription& description, const std::string& outputUID);
  // Once the device is started: waits for the nodes it makes, the tap and
  // our playback stream, and sets `tapNode` and `playbackNode`. The server
  // makes them after deviceStart returns. A failure fails the test.
  void waitForOurNodes();
  // Links a probe node (its "tap" and "out" inputs) to what the tap takes in
  // (its monitor) and to what we play. Passive links never make the graph run.
  void linkProbe(const std::string& probe, bool passive);

  TempDir dir;
  std::unique_ptr<hal::AudioHardware> hardware;
  LoopQueue mainQueue;
  hal::AudioObjectID tap = 0;
  hal::AudioObjectID device = 0;
  std::string tapNode;
  std::string playbackNode;
};

}  // namespace itest
