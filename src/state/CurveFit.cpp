// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/CurveFit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>

#include "audio/DSPChain.h"
#include "audio/dsp/PeakingDesign.h"

namespace state {

namespace {

constexpr std::size_t kBands = audio::DSPChain::kBandCount;
// The level sits last, at index kBands, so indices below kBands are band gains; the bounds and the
// derivative in fitBands rely on this order.
constexpr std::size_t kUnknowns = kBands + 1;  // the ten gains and the level
constexpr int kGridPoints = 240;
constexpr double kMaxCurveGainDB = 100.0;

// Gives a view into the same buffer, empty when the text is all white space. Since '\r' counts as
// space, lines ending in CRLF parse like plain ones.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The whole text must be one finite number. `out` may already be written when this returns false,
// as with "3.5.1", where parsing stops after "3.5".
bool parseNumber(std::string_view text, double& out) {
  // std::from_chars takes no leading '+', so it is dropped first.
  if (text.starts_with('+')) text.remove_prefix(1);
  // std::from_chars would accept "inf" and "nan"; the character set keeps both out.
  if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string_view::npos)
    return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The frequencies the fit weighs, evenly spaced in log frequency.
std::vector<double> fitGrid(double sampleRateInHz) {
  // The top stays below half the sample rate, where the filters still have a response: 20000 Hz at
  // 48000, but 15680 Hz at 32000.
  const double top = std::min(kFitHighestHz, 0.49 * sampleRateInHz);
  std::vector<double> grid(kGridPoints);
  for (int i = 0; i < kGridPoints; ++i)
    grid[std::size_t(i)] =
        kFitLowestHz * std::pow(top / kFitLowestHz, double(i) / double(kGridPoints - 1));
  return grid;
}

// |H(e^jw)| of one band in dB.
double bandResponseDB(std::size_t band, double gainDB, double frequencyHz, double rate) {
  // The coefficients are used as b0, b1, b2, a1, a2 with a0 taken as 1. The transfer function is
  // evaluated at z1 = e^-jw, where w is the frequency as an angle per sample.
  const auto c = audio::dsp::designPeaking(audio::DSPChain::bandFrequencies[band], gainDB, rate);
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * frequencyHz / rate);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> h = (c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2);
  // The floor keeps the logarithm finite: a magnitude of zero reads as -240 dB.
  return 20.0 * std::log10(std::max(std::abs(h), 1e-12));
}

// Solves the symmetric system a·x = b (n unknowns, a row-major) by Gaussian
// elimination with partial pivoting; false when it is singular.
bool solve(std::vector<double> a, std::vector<double> b, std::size_t n, std::vector<double>& x) {
  // The matrix and right side come in by value because elimination overwrites them. `x` is
  // assigned only after every pivot has passed, so a false return leaves it as it was.
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t row = col + 1; row < n; ++row)
      if (std::fabs(a[row * n + col]) > std::fabs(a[pivot * n + col])) pivot = row;
    if (std::fabs(a[pivot * n + col]) < 1e-15) return false;
    if (pivot != col) {
      for (std::size_t k = 0; k < n; ++k) std::swap(a[col * n + k], a[pivot * n + k]);
      std::swap(b[col], b[pivot]);
    }
    for (std::size_t row = col + 1; row < n; ++row) {
      const double factor = a[row * n + col] / a[col * n + col];
      for (std::size_t k = col; k < n; ++k) a[row * n + k] -= factor * a[col * n + k];
      b[row] -= factor * b[col];
    }
  }
  x.assign(n, 0.0);
  // Back substitution from the last row up: each row needs only the unknowns already found below
  // it.
  for (std::size_t row = n; row-- > 0;) {
    double sum = b[row];
    for (std::size_t k = row + 1; k < n; ++k) sum -= a[row * n + k] * x[k];
    x[row] = sum / a[row * n + row];
  }
  return true;
}

}  // namespace

std::variant<std::vector<CurvePoint>, std::string> parseGraphicEQ(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
  std::string_view body;
  bool found = false;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    if (line.empty() || line.starts_with('#')) continue;
    // Once the curve line is found, any further line that is neither blank nor a comment is an
    // error, so the text holds exactly one curve.
    if (found || !startsWithIgnoringCase(line, "GraphicEQ:")) {
      return "line " + std::to_string(lineNumber) +
             (found ? ": only one \"GraphicEQ:\" line may be given"
                    : ": expected \"GraphicEQ: f1 g1; f2 g2; ...\"");
    }
    found = true;
    // Still a view into the caller's text; the points are read from it only after the remaining
    // lines have been checked.
    body = line.substr(std::string_view("GraphicEQ:").size());
  }
  if (!found) return std::string("no \"GraphicEQ:\" line in the text");

  std::vector<CurvePoint> points;
  std::size_t index = 0;
  while (true) {
    const auto semicolon = body.find(';');
    const std::string_view pair = trim(body.substr(0, semicolon));
    const bool last = semicolon == std::string_view::npos;
    if (!last) body.remove_prefix(semicolon + 1);
    // An empty pair ends the list only when nothing follows it. "20 0; 30 1;" gives two points,
    // while "20 0;; 30 1" goes on to fail as point 2.
    if (pair.empty() && (last || trim(body).empty())) break;  // a trailing ';'
    ++index;
    const std::string where = "point " + std::to_string(index) + " (\"" + std::string(pair) + "\")";
    const auto space = pair.find_first_of(" \t");
    double frequency = 0, gain = 0;
    // The test for a missing separator must come first: substr throws when given npos as its
    // start.
    if (space == std::string_view::npos || !parseNumber(pair.substr(0, space), frequency) ||
        !parseNumber(trim(pair.substr(space)), gain)) {
      return where + ": expected a frequency in Hz and a gain in dB";
    }
    if (!(frequency > 0)) return where + ": the frequency must be above 0 Hz";
    if (std::fabs(gain) > kMaxCurveGainDB) return where + ": the gain must be within +-100 dB";
    // Strictly rising frequencies let curveAt search by bisection and keep its divisor, the log of
    // the ratio of two neighbours, above zero.
    if (!points.empty() && !(frequency > points.back().frequencyHz))
      return where + ": the frequencies must rise from point to point";
    points.push_back({frequency, gain});
    if (last) break;
  }
  if (points.size() < 2) return std::string("the curve needs at least two points");
  return points;
}

double curveAt(std::span<const CurvePoint> curve, double frequencyHz) {
  if (curve.empty()) return 0.0;
  // These two end checks also guarantee that the search below finds a point with another one
  // before it, so both `upper` and `upper - 1` can be dereferenced.
  if (frequencyHz <= curve.front().frequencyHz) return curve.front().gainDB;
  if (frequencyHz >= curve.back().frequencyHz) return curve.back().gainDB;
  const auto upper =
      std::upper_bound(curve.begin(), curve.end(), frequencyHz,
                       [](double f, const CurvePoint& point) { return f < point.frequencyHz; });
  const CurvePoint& hi = *upper;
  const CurvePoint& lo = *(upper - 1);
  // With 0 dB at 100 Hz and 6 dB at 400 Hz, 200 Hz gives t = log 2 / log 4 = 0.5 and so 3 dB.
  const double t =
      std::log(frequencyHz / lo.frequencyHz) / std::log(hi.frequencyHz / lo.frequencyHz);
  return lo.gainDB + t * (hi.gainDB - lo.gainDB);
}

double bandsResponseDB(std::span<const double> gainsDB, double frequencyHz, double sampleRateInHz) {
  double sum = 0.0;
  // Responses in dB add up because filters in series multiply their magnitudes. Gains past the
  // tenth are ignored, and missing ones add nothing.
  for (std::size_t band = 0; band < std::min(gainsDB.size(), kBands); ++band)
    sum += bandResponseDB(band, gainsDB[band], frequencyHz, sampleRateInHz);
  return sum;
}

BandFit fitBands(std::span<const CurvePoint> curve, double sampleRateInHz) {
  // Written as a negation so that NaN also falls back to 48000, along with rates too low to leave
  // any room above the lowest fitted frequency.
  if (!(sampleRateInHz > 2 * kFitLowestHz)) sampleRateInHz = 48000.0;
  const std::vector<double> grid = fitGrid(sampleRateInHz);
  const std::size_t m = grid.size();
  std::vector<double> target(m);
  for (std::size_t i = 0; i < m; ++i) target[i] = curveAt(curve, grid[i]);

  // x = ten gains and the level. Each band's response at every grid point is
  // cached per iteration, with its derivative by the band's gain (central
  // difference: the response is smooth in the gain).
  std::vector<double> x(kUnknowns, 0.0);
  std::vector<double> response(kBands * m), slope(kBands * m);
  // Reads the gains only through the cached responses, so evaluate() must run after each change of
  // a gain; the level is read directly from x.
  auto model = [&](std::size_t i) {
    double sum = x[kBands];
    for (std::size_t band = 0; band < kBands; ++band) sum += response[band * m + i];
    return sum;
  };
  auto evaluate = [&] {
    constexpr double h = 1e-3;
    for (std::size_t band = 0; band < kBands; ++band) {
      for (std::size_t i = 0; i < m; ++i) {
        response[band * m + i] = bandResponseDB(band, x[band], grid[i], sampleRateInHz);
        slope[band * m + i] = (bandResponseDB(band, x[band] + h, grid[i], sampleRateInHz) -
                               bandResponseDB(band, x[band] - h, grid[i], sampleRateInHz)) /
                              (2 * h);
      }
    }
  };
  auto cost = [&] {
    double sum = 0.0;
    for (std::size_t i = 0; i < m; ++i) sum += (model(i) - target[i]) * (model(i) - target[i]);
    return sum;
  };
  auto jacobian = [&](std::size_t i, std::size_t k) {
    return k == kBands ? 1.0 : slope[k * m + i];
  };

  // Projected Gauss-Newton with Levenberg damping: gains that sit on a bound
  // and would be pushed past it are held there for the step.
  evaluate();
  double current = cost();
  double damping = 1e-6;
  for (int iteration = 0; iteration < 200; ++iteration) {
    // Half the true gradient of the cost; the missing factor 2 is left out of the normal matrix
    // too, so the step is unaffected.
    std::vector<double> gradient(kUnknowns, 0.0);
    for (std::size_t k = 0; k < kUnknowns; ++k)
      for (std::size_t i = 0; i < m; ++i) gradient[k] += jacobian(i, k) * (model(i) - target[i]);
    std::vector<std::size_t> free;
    for (std::size_t k = 0; k < kUnknowns; ++k) {
      // A negative gradient means that raising this gain would lower the cost, so a gain already
      // at +12 dB would be pushed past its bound. The level has no bound and is always free, hence
      // n is at least 1.
      const bool atTop = k < kBands && x[k] >= kFitMaxBandGainDB && gradient[k] < 0;
      const bool atBottom = k < kBands && x[k] <= -kFitMaxBandGainDB && gradient[k] > 0;
      if (!atTop && !atBottom) free.push_back(k);
    }
    const std::size_t n = free.size();
    std::vector<double> normal(n * n, 0.0), rhs(n, 0.0);
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = a; b < n; ++b) {
        double sum = 0.0;
        for (std::size_t i = 0; i < m; ++i) sum += jacobian(i, free[a]) * jacobian(i, free[b]);
        normal[a * n + b] = normal[b * n + a] = sum;
      }
      rhs[a] = -gradient[free[a]];
    }
    bool improved = false;
    double largestStep = 0.0;
    for (int attempt = 0; attempt < 12 && !improved; ++attempt) {
      std::vector<double> damped = normal;
      // The added 1 damps an unknown even when its own diagonal entry is near zero. More damping
      // gives a shorter, more cautious step.
      for (std::size_t a = 0; a < n; ++a) damped[a * n + a] += damping * (1.0 + normal[a * n + a]);
      std::vector<double> step;
      if (!solve(damped, rhs, n, step)) {
        damping *= 10;
        continue;
      }
      const std::vector<double> before = x;
      largestStep = 0.0;
      for (std::size_t a = 0; a < n; ++a) {
        double& value = x[free[a]];
        value += step[a];
        // The step is measured after clamping, so a gain stopped by its bound counts only for the
        // distance it really moved.
        if (free[a] < kBands) value = std::clamp(value, -kFitMaxBandGainDB, kFitMaxBandGainDB);
        largestStep = std::max(largestStep, std::fabs(value - before[free[a]]));
      }
      evaluate();
      const double next = cost();
      // Only a step that does not raise the cost is kept. Damping then falls tenfold, which brings
      // the next step closer to plain Gauss-Newton.
      if (next <= current) {
        current = next;
        damping = std::max(damping / 10, 1e-9);
        improved = true;
      } else {
        // Restoring x is not enough: the cached responses and slopes still belong to the refused
        // step and must be computed again for the next gradient.
        x = before;
        evaluate();
        damping *= 10;
      }
    }
    // Stops when twelve attempts brought no improvement or when no unknown moved by 1e-7 or more.
    // Either way x and `current` still belong together.
    if (!improved || largestStep < 1e-7) break;
  }

  BandFit fit;
  std::copy(x.begin(), x.begin() + kBands, fit.gainsDB.begin());
  for (double& gain : fit.gainsDB) gain += 0.0;  // no -0 in what the user sees
  fit.levelDB = x[kBands];
  fit.rmsErrorDB = std::sqrt(current / double(m));
  // The peak of the fitted curve between 10 Hz and just below half the rate:
  // a dense scan, then the crest found there narrowed down (golden section
  // in log frequency), since a band's crest may fall between scan points.
  auto at = [&](double logF) {
    return fit.levelDB + bandsResponseDB(fit.gainsDB, std::exp(logF), sampleRateInHz);
  };
  // The range is wider than the fit grid, because the curve can also peak where the fit did not
  // weigh it.
  const double lowest = std::log(10.0), highest = std::log(0.499 * sampleRateInHz);
  constexpr int kScan = 2000;
  const double spacing = (highest - lowest) / kScan;
  double peak = -1e9, crest = lowest;
  for (int i = 0; i <= kScan; ++i) {
    const double logF = lowest + spacing * i;
    if (const double value = at(logF); value > peak) peak = value, crest = logF;
  }
  // The crest lies within one scan step of the best scan point, so that is the bracket, cut off at
  // the ends of the range.
  double lo = std::max(lowest, crest - spacing), hi = std::min(highest, crest + spacing);
  constexpr double kGolden = 0.6180339887498949;
  for (int step = 0; step < 40; ++step) {
    // Each step keeps 0.618 of the bracket, on the side of the higher probe; forty steps shrink it
    // to about 4e-9 of its width.
    const double a = hi - kGolden * (hi - lo), b = lo + kGolden * (hi - lo);
    if (at(a) < at(b))
      lo = a;
    else
      hi = b;
  }
  // The scan's value stays if the narrowed point turns out lower.
  peak = std::max(peak, at(0.5 * (lo + hi)));
  // `peak` already includes the level. With level -2 and peak 3, the preamp is -5 and the peak
  // becomes 0; with peak -1, the preamp stays -2 and the peak stays -1.
  fit.preampDB = fit.levelDB - std::max(0.0, peak);
  fit.peakDB = std::min(peak, 0.0) + 0.0;
  return fit;
}

}  // namespace state
