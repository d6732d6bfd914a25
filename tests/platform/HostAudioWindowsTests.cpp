/*
 * Checks how audioWindows cuts long audio into windows of at most 28 seconds: where the cuts fall,
 * and that the windows join up to cover all samples. Each window is a start and a length in
 * samples.
 */
#include <gtest/gtest.h>

#include "platform/linux/HostAudioWindows.h"

namespace wendril {
namespace {

constexpr int kRate = 1000;  // small numbers keep the cases readable

// `seconds` of steady sound with silent stretches at [start, end) seconds.
std::vector<float> sound(double seconds, QList<std::pair<double, double>> silences = {}) {
  std::vector<float> samples(size_t(seconds * kRate), 0.5f);
  for (const auto& [start, end] : silences) {
    for (size_t i = size_t(start * kRate); i < size_t(end * kRate) && i < samples.size(); ++i) samples[i] = 0.0f;
  }
  return samples;
}

TEST(HostAudioWindowsTests, CutsLongAudioAtPausesNearTheWindowEnd) {
  // At 1000 samples a second a window holds at most 28000. Steady sound is expected to be cut 10
  // samples into the window's last four seconds, at 24010. In "two cuts" the second window starts
  // at 26010, its last four seconds at 50010, and its cut is expected at 52020, inside the pause.
  const struct {
    const char* name;
    std::vector<float> samples;
    QList<qsizetype> cuts;  // sample positions where windows end
  } cases[] = {
      {"nothing", {}, {}},
      {"shorter than a window", sound(20), {}},
      {"exactly a window", sound(28), {}},
      {"pause in the search range", sound(40, {{25.5, 25.7}}), {25510}},
      {"pause too early to use", sound(40, {{10.0, 10.4}}), {28000 - 4000 + 10}},
      {"two cuts", sound(70, {{26.0, 26.2}, {52.0, 52.2}}), {26010, 52020}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto windows = audioWindows(c.samples, kRate);
    // No samples give no window; otherwise n cuts give n + 1 windows.
    ASSERT_EQ(windows.size(), c.samples.empty() ? 0 : c.cuts.size() + 1);
    qsizetype next = 0;
    for (qsizetype i = 0; i < windows.size(); ++i) {
      EXPECT_EQ(windows[i].first, next);  // contiguous, nothing lost
      EXPECT_LE(windows[i].second, 28 * kRate);
      next = windows[i].first + windows[i].second;
      if (i < c.cuts.size()) {
        EXPECT_EQ(next, c.cuts[i]);
      }
    }
    EXPECT_EQ(next, qsizetype(c.samples.size()));
  }
}

}  // namespace
}  // namespace wendril
