// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the renderer's input path on arbitrary file contents.
// Each input becomes IN and is rendered through the whole job (open, checks,
// decode, chain, write, rename) exactly as thrummer-render does. Findings:
// crashes, hangs, sanitizer reports, a success whose output does not hold the
// frames reported, a failure that leaves anything behind, and an exit status
// other than 1 or 2 on failure.

#include <sndfile.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "render/RenderJob.h"
#include "render/RenderOptions.h"
#include "support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;

const testsupport::TempDirectory& scratch() {
  static testsupport::TempDirectory instance;
  return instance;
}

std::size_t entries(const fs::path& directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& directory = scratch().path();
  const fs::path input = directory / "in.wav";
  const fs::path output = directory / "out.wav";
  std::error_code error;
  fs::remove(output, error);
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }

  render::RenderOptions options;
  options.inputPath = input.string();
  options.outputPath = output.string();
  options.boostPercent = 150;
  options.eqEnabled = true;
  options.gainsDB = {6, 4, 2, 0, -2, -4, 0, 2, 4, 6};
  options.blockFrames = 256;
  const auto result = render::renderFile(options);

  if (const auto* failure = std::get_if<render::RenderFailure>(&result)) {
    if (failure->exitStatus != 1 && failure->exitStatus != 2) std::abort();
    if (failure->message.empty()) std::abort();
    if (entries(directory) != 1) std::abort();  // only IN: no output, no temporary
    return 0;
  }
  const auto& report = std::get<render::RenderReport>(result);
  if (report.frames <= 0 || report.frames < report.promisedFrames) std::abort();
  SF_INFO info{};
  SNDFILE* written = sf_open(output.c_str(), SFM_READ, &info);
  if (written == nullptr) std::abort();
  if (info.frames != report.frames || info.channels != report.channels) std::abort();
  sf_close(written);
  if (entries(directory) != 2) std::abort();  // IN and OUT
  return 0;
}
