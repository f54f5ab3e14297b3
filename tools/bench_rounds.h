// The figures of a benchmark's rounds: each side of a comparison is timed
// once per round, both sides in the same round, so that a noisy machine
// weighs on both alike; a figure is the median of its rounds with their
// range, and a ratio the median of the rounds' own ratios.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace varnex::bench {

// The middle of a set of figures (the mean of the middle two for an even
// count), and its range.
struct Spread {
  double median = 0, low = 0, high = 0;
};

inline Spread spreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.low = values.front();
  s.high = values.back();
  return s;
}

// The ratios of two sides' figures, round by round.
inline std::vector<double> ratiosOf(const std::vector<double>& ours, const std::vector<double>& peer) {
  std::vector<double> r;
  for (size_t i = 0; i < ours.size() && i < peer.size(); ++i)
    if (peer[i] > 0) r.push_back(ours[i] / peer[i]);
  return r;
}

// "median (low-high)" in the given format.
inline std::string shown(const Spread& s, const char* format) {
  char text[96];
  std::string out;
  std::snprintf(text, sizeof text, format, s.median);
  out = text;
  std::snprintf(text, sizeof text, format, s.low);
  out += std::string(" (") + text;
  std::snprintf(text, sizeof text, format, s.high);
  return out + "-" + text + ")";
}

// One line of a tool's figures in milliseconds: what, the median of the
// rounds and their range.
inline void printMilliseconds(const char* what, const std::vector<double>& ms) {
  const Spread s = spreadOf(ms);
  std::printf("%-44s %8.2f ms  (%.2f .. %.2f)\n", what, s.median, s.low, s.high);
}

}  // namespace varnex::bench
