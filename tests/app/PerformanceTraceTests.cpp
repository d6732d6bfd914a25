/*
 * Checks how a dictation's timestamps and measured durations become the one-line summary. A trace
 * starts from a clock, is filled in stage by stage, and its summary then turns pairs of timestamps
 * into milliseconds. A missing end reads "n/a", while cleanup items read "skipped" when the flag
 * says cleanup did not run. The manual clock stands still, so the times compare exactly.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/PerformanceTrace.h"
#include "support/ManualClock.h"

namespace wendril {
namespace {

QDateTime at(const QDateTime& base, int milliseconds) { return base.addMSecs(milliseconds); }

TEST(PerformanceTraceTest, FormatsMillisecondsRoundingHalvesAwayFromZero) {
  // The halves tell the rounding rules apart: 0.0025 s is 2.5 ms and gives 3, where rounding to
  // even would give 2, and -0.0025 s gives -3.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0.0426, "43ms"}, {0.0005, "1ms"}, {0.0004, "0ms"},   {0.0025, "3ms"},
      {0.0, "0ms"},     {1.5, "1500ms"}, {-0.0025, "-3ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(PerformanceTrace::formatMilliseconds(c.seconds), c.text) << c.seconds;
}

TEST(PerformanceTraceTest, DurationNeedsBothEnds) {
  const QDateTime base(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC);
  EXPECT_EQ(PerformanceTrace::formatDuration(std::nullopt, base), "n/a");
  EXPECT_EQ(PerformanceTrace::formatDuration(base, std::nullopt), "n/a");
  EXPECT_EQ(PerformanceTrace::formatDuration(base, at(base, 250)), "250ms");
}

TEST(PerformanceTraceTest, BeginStampsStartAndChordAndANewSession) {
  test::ManualClock clock;
  const PerformanceTrace first = PerformanceTrace::begin(clock);
  const PerformanceTrace second = PerformanceTrace::begin(clock);
  EXPECT_EQ(first.startedAt, clock.now());
  EXPECT_EQ(first.hotkeyDetectedAt, clock.now());
  // These are optionals, so the expression is true as soon as one of them is set.
  EXPECT_FALSE(first.micLiveAt || first.pasteEndAt || first.ocrCaptureDuration);
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                  .match(first.sessionID)
                  .hasMatch())
      << first.sessionID.toStdString();
  EXPECT_NE(first.sessionID, second.sessionID);
}

TEST(PerformanceTraceTest, SummaryOfAFullDictationWithCleanup) {
  test::ManualClock clock;
  PerformanceTrace trace = PerformanceTrace::begin(clock);
  // A fixed ID replaces the generated one so that the whole line can be compared.
  trace.sessionID = "S1";
  const QDateTime t0 = trace.startedAt;
  trace.micLiveAt = at(t0, 40);
  trace.hotkeyLiftedAt = at(t0, 2000);
  trace.micColdAt = at(t0, 2030);
  trace.transcriptionStartAt = at(t0, 2040);
  trace.transcriptionEndAt = at(t0, 2240);
  trace.cleanupStartAt = at(t0, 2250);
  trace.cleanupEndAt = at(t0, 2650);
  // These durations are in seconds: 0.0021 reads 2ms, 0.3804 reads 380ms, and 0.0004 reads 0ms,
  // which differs from the "n/a" of an unset value such as ocr here.
  trace.promptBuildDuration = 0.0021;
  trace.modelCallDuration = 0.3804;
  trace.postProcessDuration = 0.0004;
  trace.pasteStartAt = at(t0, 2660);
  trace.pasteEndAt = at(t0, 2810);

  // Each stage is its end minus its start: microphone off 2030 - 2000 = 30, transcription 2240 -
  // 2040 = 200, paste 2810 - 2660 = 150. The total runs from the start to the end of the paste.
  EXPECT_EQ(trace.summary("parakeet-tdt-0.6b-v3", true),
            "session=S1 speechModel=parakeet-tdt-0.6b-v3 cleanupBackend=localModels hotkey_to_mic_live=40ms "
            "hotkey_lift_to_mic_cold=30ms transcription=200ms cleanup=400ms ocr=n/a prompt_build=2ms "
            "model_call=380ms post_process=0ms paste=150ms total=2810ms");
}

TEST(PerformanceTraceTest, CleanupItemsFollowOnlyTheFlag) {
  test::ManualClock clock;
  PerformanceTrace trace = PerformanceTrace::begin(clock);
  trace.sessionID = "S2";
  // Durations present but cleanup did not run: still skipped.
  trace.ocrCaptureDuration = 0.1;
  // Equal ends would read 0ms, and the OCR duration 100ms, if the flag did not decide.
  trace.cleanupStartAt = trace.startedAt;
  trace.cleanupEndAt = trace.startedAt;
  EXPECT_EQ(trace.summary("base.en", false),
            "session=S2 speechModel=base.en cleanupBackend=localModels hotkey_to_mic_live=n/a "
            "hotkey_lift_to_mic_cold=n/a transcription=n/a cleanup=skipped ocr=skipped prompt_build=skipped "
            "model_call=skipped post_process=skipped paste=n/a total=n/a");

  // Cleanup ran but nothing was measured: every item reads n/a.
  PerformanceTrace bare = PerformanceTrace::begin(clock);
  bare.sessionID = "S3";
  // begin has set the start, but without a paste end the total stays "n/a".
  EXPECT_EQ(bare.summary("m", true),
            "session=S3 speechModel=m cleanupBackend=localModels hotkey_to_mic_live=n/a hotkey_lift_to_mic_cold=n/a "
            "transcription=n/a cleanup=n/a ocr=n/a prompt_build=n/a model_call=n/a post_process=n/a paste=n/a "
            "total=n/a");
}

}  // namespace
}  // namespace wendril
