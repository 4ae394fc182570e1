// SPDX-License-Identifier: GPL-3.0-or-later
// thrummer-render: runs an audio file through the processing chain offline.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "render/RenderJob.h"
#include "render/RenderOptions.h"

namespace {

// A bar on stderr for files of more than a few seconds, when stderr is a
// terminal; redrawn only when the percentage moves.
class ProgressBar {
 public:
  // minimumFrames is compared with the length of the file, not with the progress so far, so a
  // short file shows no bar at any point.
  ProgressBar(bool enabled, std::int64_t minimumFrames)
      : enabled_(enabled), minimum_(minimumFrames) {}
  // Covers a return that skips the explicit finish(); after that call drawn_ is false and this
  // does nothing.
  ~ProgressBar() { finish(); }

  void update(std::int64_t done, std::int64_t total) {
    // The test for total <= 0 also guards the division below, since the minimum alone would let a
    // zero through if it were zero or less.
    if (!enabled_ || total < minimum_ || total <= 0) return;
    // Integer division rounds down: 240000 of 480000 frames gives 50, and 100 appears once done
    // reaches total.
    const int percent = int(done * 100 / total);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    constexpr int kWidth = 40;
    // Cells out of 40, rounded down: 50 % fills 20 and leaves 20 blanks, so the bar keeps its
    // width and each redraw covers the last.
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(std::size_t(filled), '#').c_str(),
                 std::string(std::size_t(kWidth - filled), ' ').c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
  }
  void finish() {
    if (!drawn_) return;
    // The bar takes 47 columns (two brackets, 40 cells, a space, three digits and the percent
    // sign), so 60 blanks wipe it, and the last \r puts the cursor back at the start.
    std::fprintf(stderr, "\r%60s\r", "");
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  bool enabled_;
  std::int64_t minimum_;
  // -1 equals no percentage, so the first update draws even at 0 %.
  int lastPercent_ = -1;
  bool drawn_ = false;
};

std::string gainsText(const std::vector<double>& gains) {
  std::string text;
  for (double gain : gains) {
    char value[32];
    // The space goes before each value but the first, so 0, 1.5 and -3 give "0 1.5 -3". %g keeps
    // six significant digits, which fits the 32 bytes with room to spare.
    std::snprintf(value, sizeof value, "%s%g", text.empty() ? "" : " ", gain);
    text += value;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = "thrummer-render";
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const render::ParseResult parsed = render::parseRenderOptions(arguments);
  if (!parsed.options) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), parsed.error.c_str());
    return render::kUsageExitStatus;
  }
  // A copy that can be changed: loadPresetFile() writes the gains and their label into it.
  render::RenderOptions options = *parsed.options;
  // Help and version are answered before the preset file is read, so a bad --preset-file cannot
  // make them fail. Help wins when both are given.
  if (options.showHelp) {
    std::fputs(render::renderUsage(program).c_str(), stdout);
    return 0;
  }
  if (options.showVersion) {
    std::fputs(render::renderVersion(program).c_str(), stdout);
    return 0;
  }
  // Must come before the render, which takes its gains from options.
  if (const auto error = render::loadPresetFile(options)) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error->c_str());
    return render::kUsageExitStatus;
  }

  // An interrupted render leaves no partial file behind.
  render::removeTemporaryOnInterrupt();

  // "Long" is judged before the rate is known: 10 s at 48 kHz.
  ProgressBar bar(::isatty(STDERR_FILENO) == 1, 480000);
  const auto result = render::renderFile(
      options, [&bar](std::int64_t done, std::int64_t total) { bar.update(done, total); });
  // Wipes the bar before anything else is printed; left to the destructor, it would still be on
  // the line when the error or the report appears.
  bar.finish();
  if (const auto* failure = std::get_if<render::RenderFailure>(&result)) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), failure->message.c_str());
    return failure->exitStatus;
  }
  const auto& report = std::get<render::RenderReport>(result);

  // The duration is frames over rate, so 480000 frames at 48000 Hz print as 10.000 s; the cast
  // keeps the fraction.
  std::printf("input:  %s: %s, %d Hz, %d channel%s, %lld frames (%.3f s)\n",
              options.inputPath.c_str(), report.inputFormat.c_str(), report.sampleRateInHz,
              report.channels, report.channels == 1 ? "" : "s", (long long)report.frames,
              double(report.frames) / report.sampleRateInHz);
  std::printf("chain:  boost %g %%, equaliser %s", options.boostPercent,
              options.eqEnabled ? "on" : "off");
  if (options.eqEnabled) {
    std::printf(" (%s: %s dB)", options.gainsLabel.c_str(), gainsText(options.gainsDB).c_str());
  }
  std::printf(", limiter on, blocks of %lld frames%s\n", (long long)report.blockFrames,
              report.channels > 2 ? ", channels 3 and up copied unchanged" : "");
  std::printf("output: %s: %s\n", options.outputPath.c_str(), report.outputFormat.c_str());
  std::printf("levels: %-26s %s\n", "peak", "RMS");
  std::printf("  input  %-26s %s\n", render::describeLevel(report.input.peak()).c_str(),
              render::describeLevel(report.input.rms()).c_str());
  std::printf("  output %-26s %s\n", render::describeLevel(report.output.peak()).c_str(),
              render::describeLevel(report.output.rms()).c_str());
  // A note on stdout only: it leaves the exit status as it is.
  if (report.input.nonFiniteSamples() > 0) {
    std::printf("note: %lld input samples were NaN or infinite; the chain silenced them\n",
                (long long)report.input.nonFiniteSamples());
  }
  // Kept with --allow-short, but still not a success.
  if (report.frames < report.promisedFrames) {
    // The report has already gone to stdout; the warning goes to stderr, and status 1 sets this
    // case apart from a refusal's 2.
    std::fprintf(stderr,
                 "%s: warning: %s ends after %lld of the %lld frames its header promises; "
                 "%s holds what there is\n",
                 program.c_str(), options.inputPath.c_str(), (long long)report.frames,
                 (long long)report.promisedFrames, options.outputPath.c_str());
    return 1;
  }
  return 0;
}
