// SPDX-License-Identifier: GPL-3.0-or-later
// How well correction curves fit the ten bands: for each GraphicEQ file
// (default: the test fixtures), the RMS error over 20 Hz - 20 kHz of the
// least-squares fit through the real filters, beside the peer a simpler
// equaliser would use - the curve read off at the ten centre frequencies -
// and the preamp folded into the boost. Goal: <= 1.5 dB on smooth curves.
//
//   thrummer-bench-curve-fit [--rate HZ] [FILE...]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/DSPChain.h"
#include "state/CurveFit.h"

namespace {

// RMS of (level + bands - curve) over the fit's own kind of grid.
double rmsError(const std::vector<state::CurvePoint>& curve, const std::vector<double>& gains,
                double level, double rate) {
  const double top = std::min(state::kFitHighestHz, 0.49 * rate);
  double sum = 0;
  constexpr int kPoints = 240;
  for (int i = 0; i < kPoints; ++i) {
    const double f = state::kFitLowestHz * std::pow(top / state::kFitLowestHz, i / (kPoints - 1.0));
    const double error = level + state::bandsResponseDB(gains, f, rate) - state::curveAt(curve, f);
    sum += error * error;
  }
  return std::sqrt(sum / kPoints);
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 48000;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--rate" && i + 1 < argc)
      rate = std::atof(argv[++i]);
    else
      files.push_back(argument);
  }
  if (files.empty()) {
    for (const char* name : {"headphone-correction.txt", "gentle-tilt.txt"})
      files.push_back(std::string(THRUMMER_CURVE_FIXTURES) + "/" + name);
  }
  std::printf("curve fit at %.0f Hz: RMS error over 20 Hz - 20 kHz (goal <= 1.5 dB)\n", rate);
  std::printf("%-28s %10s %14s %8s %10s %9s\n", "curve", "fit (dB)", "centres (dB)", "ratio",
              "preamp", "time");
  int status = 0;
  for (const std::string& path : files) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const auto parsed = state::parseGraphicEQ(text.str());
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
      std::printf("%-28s %s\n", name.c_str(), error->c_str());
      status = 1;
      continue;
    }
    const auto& curve = std::get<std::vector<state::CurvePoint>>(parsed);
    const auto start = std::chrono::steady_clock::now();
    const state::BandFit fit = state::fitBands(curve, rate);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The peer: each band set to the curve's value at its centre (clamped),
    // with the same free broadband level, chosen as the mean error.
    std::vector<double> sampled;
    for (double centre : audio::DSPChain::bandFrequencies)
      sampled.push_back(std::clamp(state::curveAt(curve, centre), -12.0, 12.0));
    double offset = 0;
    for (int i = 0; i < 240; ++i) {
      const double f = 20.0 * std::pow(1000.0, i / 239.0);
      offset += state::curveAt(curve, f) - state::bandsResponseDB(sampled, f, rate);
    }
    offset /= 240;
    const double peer = rmsError(curve, sampled, offset, rate);
    const std::vector<double> gains(fit.gainsDB.begin(), fit.gainsDB.end());
    std::printf("%-28s %10.3f %14.3f %7.1fx %7.2f dB %6.1f ms\n", name.c_str(), fit.rmsErrorDB,
                peer, peer / fit.rmsErrorDB, fit.preampDB, seconds * 1e3);
    std::printf("%-28s gains:", "");
    for (double gain : gains) std::printf(" %+.1f", gain);
    std::printf("\n");
    if (fit.rmsErrorDB > 1.5) status = 1;
  }
  return status;
}
