// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A playback stream of the test process itself (its own PipeWire connection),
// playing a sine: what "this application's own output" looks like to the
// backend, which must never route it into its tap.

#include <memory>
#include <string>

namespace itest {

class InProcessTone {
 public:
  InProcessTone(const std::string& nodeName, double frequencyInHz, float amplitude);
  ~InProcessTone();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace itest
