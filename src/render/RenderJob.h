// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Renders one audio file through the DSP chain, the way the application plays
// it. Main-thread code of a command-line tool: it blocks on file I/O.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "audio/DSPChain.h"
#include "render/LevelMeter.h"
#include "render/RenderOptions.h"

namespace render {

struct RenderReport {
  int sampleRateInHz = 0;
  int channels = 0;
  std::int64_t frames = 0;
  // What the input's header promises; more than `frames` when the input ends
  // early (only with --allow-short does such a render succeed).
  std::int64_t promisedFrames = 0;
  std::string inputFormat;   // e.g. "WAV (Microsoft), 16 bit PCM"
  std::string outputFormat;  // e.g. "WAV (Microsoft), 32 bit float"
  LevelMeter input;
  LevelMeter output;
  std::int64_t blockFrames = 0;  // as used (a very wide file may use smaller blocks)
};

struct RenderFailure {
  // kUsageExitStatus for unusable arguments, paths and input (a damaged or
  // empty input included), 1 for write failures and an input that ends early.
  int exitStatus;
  std::string message;
};

// Called after each chunk of blocks (tens of thousands of frames) with the
// frames done so far and the total (0 when the input does not say).
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

std::variant<RenderReport, RenderFailure> renderFile(const RenderOptions& options,
                                                     const ProgressCallback& progress = {});

// Installs handlers for SIGHUP, SIGINT and SIGTERM that remove the temporary
// output of the render in progress and exit with 128 plus the signal number.
// For the command-line tool; call once before rendering.
void removeTemporaryOnInterrupt();

// Brings the chain's smoothed gain to its target (as far as 32-bit float
// steps get) by processing silence, then clears the filter memories, so that
// the boost applies from the first sample of the file. `sampleRateInHz` is
// the rate the chain was prepared for.
void settleGain(audio::DSPChain& chain, double sampleRateInHz);

// True when both paths name the same file: the same canonical path, or the
// same inode (hard links).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace render
