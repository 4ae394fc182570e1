// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A measuring node in the graph: a filter with two mono inputs, linked by the
// test to the tap's monitor and to our playback stream's output. Both inputs
// arrive in the same graph cycle, so comparing them shows whether the output
// is the gain times the input of that very cycle or of an earlier one.
//
// Main thread for construction, link() and the results; the comparison runs
// on PipeWire's data thread.

#include <cstdint>
#include <memory>
#include <string>

namespace itest {

class CycleProbe {
 public:
  CycleProbe(std::string nodeName, float gain);
  ~CycleProbe();

  const std::string& nodeName() const { return nodeName_; }
  // Ports to link: "<nodeName>:tap" and "<nodeName>:out".
  bool ready() const;

  static constexpr int kLags = 4;
  struct Counts {
    std::int64_t cycles = 0;         // cycles with signal on the tap input
    std::int64_t sameCycle = 0;      // out == gain * tap of this cycle
    std::int64_t previousCycle = 0;  // out == gain * tap of the cycle before
    std::int64_t atLag[kLags] = {};  // out == gain * tap of `lag` cycles before
    std::int64_t quantum = 0;        // frames of the last cycle
    // The first cycle with signal on the tap input: -1 none yet, 1 when out
    // matched it in that same cycle, 0 when it did not.
    int firstSameCycle = -1;
  };
  Counts counts() const;
  void reset();

 private:
  struct Impl;
  std::string nodeName_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace itest
