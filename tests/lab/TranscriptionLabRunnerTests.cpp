/*
 * Exercises the lab runner end to end with every outside step faked: loading audio and the model,
 * transcribing, speaker tagging, resolving profiles and cleaning. A transcription first has to
 * acquire the pipeline, then loads audio and model, tries tagging if asked and otherwise
 * transcribes the whole recording. The fakes record what they were given and answer from fixture
 * fields that each test sets beforehand. The cleanup tests cover the other half: how the prompt is
 * put together from base text, hints and window text, and what the result reports. Fixture records
 * add up across runs, so tests with several cases reset those they compare.
 */
#include <gtest/gtest.h>

#include "cleanup/CorrectionStore.h"
#include "core/SettingsStore.h"
#include "lab/TranscriptionLabRunner.h"
#include "support/Await.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

using test::awaitTask;

DiarizationSummary::Span span(const char* speaker, double start, double end) {
  return {QString::fromLatin1(speaker), start, end, true};
}

SpeakerTaggedTranscript::Segment segment(const char* speaker, double start, double end, const char* text) {
  return {QString::fromLatin1(speaker), start, end, QString::fromUtf8(text)};
}

// Two links matter to the merging of speakers: a shared recognised voice id, or isMe set on both
// profiles. The other fields keep their defaults.
TranscriptionLabSpeakerProfile profile(const char* speaker, std::optional<QUuid> voice, bool isMe = false) {
  TranscriptionLabSpeakerProfile p;
  p.speakerID = QString::fromLatin1(speaker);
  p.recognizedVoiceID = voice;
  p.isMe = isMe;
  return p;
}

// A runner whose closures record their calls and answer what the test sets.
class TranscriptionLabRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entry.id = QUuid::createUuid();
    entry.audioFileName = entry.id.toString(QUuid::WithoutBraces).toUpper() + ".wav";
    runner.loadAudioBuffer = [this](const TranscriptionLabEntry&) -> Result<std::vector<float>> { return audio; };
    // A coroutine lambda finds its captures in the closure object, so these members must not be
    // replaced while a run is suspended in one of them.
    runner.loadSpeechModel = [this](QString name) -> QCoro::Task<> {
      loadedModels.append(name);
      co_return;
    };
    runner.transcribe = [this](std::vector<float> samples) -> QCoro::Task<std::optional<QString>> {
      transcribedSizes.push_back(samples.size());
      co_return std::optional<QString>(transcript);  // a copy: co_return of a member moves it
    };
    runner.runSpeakerTagging =
        [this](std::vector<float>) -> QCoro::Task<std::optional<SpeakerTaggedTranscriptionResult>> {
      ++taggingRuns;
      co_return std::optional<SpeakerTaggedTranscriptionResult>(tagging);
    };
    runner.resolveSpeakerProfiles = [this](QUuid id, std::vector<float> samples, DiarizationSummary,
                                           std::optional<SpeakerTaggedTranscript> transcriptGiven)
        -> QCoro::Task<QList<TranscriptionLabSpeakerProfile>> {
      // Profiles must be resolved for the same entry and with the full recording, not with a part
      // cut out for one speaker.
      EXPECT_EQ(id, entry.id);
      EXPECT_EQ(samples.size(), audioSize());
      // Keeps the optional itself, so a test can tell a call without a transcript from no call at
      // all.
      resolvedWith.push_back(transcriptGiven);
      co_return QList<TranscriptionLabSpeakerProfile>(profiles);
    };
    runner.clean = [this](QString text, QString prompt, LocalCleanupModelKind kind) -> QCoro::Task<TextCleanerResult> {
      cleanedPrompts.append(prompt);
      cleanedKinds.push_back(kind);
      TextCleanerResult result;
      // No cleanerText stands for a cleaner that fell back: it hands the input back and sets
      // usedFallback.
      result.text = cleanerText.value_or(text);
      result.usedFallback = !cleanerText;
      result.transcript = cleanerTranscript;
      co_return result;
    };
    // The runner gets a plain pointer, so corrections is declared before it and outlives it.
    runner.correctionStore = &corrections;
  }

  std::size_t audioSize() const { return audio.ok() ? audio.value().size() : 0; }

  // Runs one transcription to its end. Passing false for acquire plays a pipeline that is already
  // in use; the two counters show whether acquire and release stay balanced.
  Result<TranscriptionLabTranscriptionResult> transcribe(bool tagging = false, bool acquire = true) {
    return test::awaitTaskResult(runner.runTranscription(
        entry, "toolkit_parakeet-v3", tagging,
        [this, acquire] {
          ++acquires;
          return acquire;
        },
        [this] { ++releases; }));
  }

  TranscriptionLabEntry entry;
  // The default answers describe a run that works: audio that loads and a transcript with blanks
  // around it, which the runner has to trim.
  Result<std::vector<float>> audio = std::vector<float>(16000, 0.1f);
  std::optional<QString> transcript = QStringLiteral("  hello there \n");
  // Empty means that tagging gave nothing, which is not the same as a result with blank text.
  std::optional<SpeakerTaggedTranscriptionResult> tagging;
  QList<TranscriptionLabSpeakerProfile> profiles;
  std::optional<QString> cleanerText;
  std::optional<TextCleanerTranscript> cleanerTranscript;

  QStringList loadedModels;
  std::vector<std::size_t> transcribedSizes;
  int taggingRuns = 0;
  std::vector<std::optional<SpeakerTaggedTranscript>> resolvedWith;
  QStringList cleanedPrompts;
  std::vector<LocalCleanupModelKind> cleanedKinds;
  int acquires = 0;
  int releases = 0;

  InMemorySettingsStore settings;
  // Built on settings, which therefore has to come first.
  CorrectionStore corrections{settings};
  TranscriptionLabRunner runner;
};

TEST_F(TranscriptionLabRunnerTest, TranscribesTheWholeRecordingWithTheChosenModel) {
  const auto result = transcribe();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), (TranscriptionLabTranscriptionResult{"hello there", std::nullopt, std::nullopt, {}}));
  EXPECT_EQ(loadedModels, QStringList{"toolkit_parakeet-v3"});
  // All 16000 samples reach the transcriber in a single call.
  EXPECT_EQ(transcribedSizes, std::vector<std::size_t>{16000});
  EXPECT_EQ(taggingRuns, 0);
  EXPECT_EQ(releases, 1);
}

// A run that never got the pipeline must not release it, hence 0 for the first row; each later
// failure releases once. The model column shows the order of work: missing or empty audio ends the
// run before a model is loaded, a blank transcript is found after that.
TEST_F(TranscriptionLabRunnerTest, FailuresReleaseThePipelineOnceAndNameTheirCause) {
  const DomainError fileError{QStringLiteral("Wendril.Files"), 2, QStringLiteral("No such file")};
  const struct {
    const char* name;
    bool acquire;
    Result<std::vector<float>> audio;
    std::optional<QString> transcript;
    std::optional<TranscriptionLabRunnerError> expected;  // none: the file error itself
    int releases;
    bool modelLoaded;
  } cases[] = {
      {"pipeline held", false, std::vector<float>(10, 0.f), QStringLiteral("x"),
       TranscriptionLabRunnerError::pipelineBusy, 0, false},
      {"audio missing", true, fileError, QStringLiteral("x"), std::nullopt, 1, false},
      {"no samples", true, std::vector<float>{}, QStringLiteral("x"), TranscriptionLabRunnerError::missingAudio, 1,
       false},
      {"blank transcript", true, std::vector<float>(10, 0.f), QStringLiteral(" \n\t "),
       TranscriptionLabRunnerError::transcriptionFailed, 1, true},
      {"no transcript", true, std::vector<float>(10, 0.f), std::nullopt,
       TranscriptionLabRunnerError::transcriptionFailed, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    audio = c.audio;
    transcript = c.transcript;
    // Set back for each row, as the fixture's records would otherwise add up.
    releases = 0;
    loadedModels.clear();
    const auto result = transcribe(false, c.acquire);
    ASSERT_FALSE(result.ok());
    if (c.expected) {
      EXPECT_EQ(transcriptionLabRunnerError(result.error()), c.expected);
      EXPECT_FALSE(result.error().message.isEmpty());
    } else {
      EXPECT_EQ(result.error().message, fileError.message);
      // A loader's own error passes through unchanged, so it doesn't map to any runner error.
      EXPECT_EQ(transcriptionLabRunnerError(result.error()), std::nullopt);
    }
    EXPECT_EQ(releases, c.releases);
    EXPECT_EQ(!loadedModels.isEmpty(), c.modelLoaded);
  }
}

TEST_F(TranscriptionLabRunnerTest, TaggingThatGivesNothingFallsBackToAPlainTranscription) {
  const auto result = transcribe(true);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(taggingRuns, 1);
  EXPECT_EQ(result.value().rawTranscription, "hello there");
  EXPECT_FALSE(result.value().diarizationSummary);
  // Without a tagging result there are no speakers to resolve, so profiles aren't asked for.
  EXPECT_TRUE(resolvedWith.empty());
}

// Speaker 1 is the target. If another speaker is the same person, the text is rebuilt from the
// segments of both; if not, the filtered text that tagging delivered is used as it is.
TEST_F(TranscriptionLabRunnerTest, TheDominantSpeakerTakesInTheSpeakersThatAreTheSamePerson) {
  DiarizationSummary summary;
  summary.spans = {span("Speaker 1", 0, 2), span("Speaker 2", 2, 4), span("Speaker 3", 4, 6)};
  summary.targetSpeakerID = QStringLiteral("Speaker 1");
  // Deliberately out of order and padded. Sorted by start, the segments of speakers 1 and 3 are
  // first at 0, later at 2 and third at 4; the blank one at 6 drops out, which gives "first later
  // third".
  const SpeakerTaggedTranscript speakers{{segment("Speaker 3", 4, 6, " third "), segment("Speaker 1", 2, 3, "later"),
                                          segment("Speaker 2", 2, 4, "other"), segment("Speaker 1", 0, 2, " first "),
                                          segment("Speaker 3", 6, 7, "  ")}};
  const QUuid voice = QUuid::createUuid();
  // In the last row speaker 3 has a voice but the target has no profile, so there is nothing to
  // compare it with and no merge.
  const struct {
    const char* name;
    QList<TranscriptionLabSpeakerProfile> profiles;
    QString expected;
  } cases[] = {
      {"same recognised voice",
       {profile("Speaker 1", voice), profile("Speaker 2", QUuid::createUuid()), profile("Speaker 3", voice)},
       "first later third"},
      {"both marked as me",
       {profile("Speaker 1", std::nullopt, true), profile("Speaker 3", std::nullopt, true)},
       "first later third"},
      {"nobody linked", {profile("Speaker 1", voice), profile("Speaker 2", QUuid::createUuid())}, "dominant only"},
      {"no profile for the target", {profile("Speaker 3", voice)}, "dominant only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Differs from every segment text, so the result shows which source was used; its blanks are
    // trimmed as well.
    tagging = SpeakerTaggedTranscriptionResult{QStringLiteral("  dominant only \n"), summary, speakers};
    profiles = c.profiles;
    const auto result = transcribe(true);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().rawTranscription, c.expected);
    EXPECT_EQ(result.value().diarizationSummary, summary);
    EXPECT_EQ(result.value().speakerTaggedTranscript, speakers);
    EXPECT_EQ(result.value().speakerProfiles, c.profiles);
  }
  // Tagging already supplied text in all four cases, so no plain transcription was run.
  EXPECT_TRUE(transcribedSizes.empty());
}

// When tagging falls back, the text comes from a plain transcription. If just one speaker was
// detected, that text can still be credited to them as one segment; otherwise the transcript from
// tagging is kept or dropped, depending on the reason.
TEST_F(TranscriptionLabRunnerTest, WithoutADominantSpeakerTheWholeRecordingIsTranscribed) {
  using Reason = DiarizationSummary::FallbackReason;
  const SpeakerTaggedTranscript ownTranscript{{segment("Speaker 1", 0, 1, "own")}};
  // The one segment runs from the earliest start to the latest end: spans 1.0 to 5.2 and 0.4 to
  // 2.0 give 0.4 to 5.2. Its text is the whole transcript after trimming.
  const SpeakerTaggedTranscript single{{segment("Speaker 1", 0.4, 5.2, "hello there")}};
  // Two speakers, or a span of no length such as 3 to 3, rule out a single segment, so those rows
  // expect no transcript. For an ambiguous speaker or no reason at all, the transcript from
  // tagging stays.
  const struct {
    const char* name;
    std::optional<Reason> reason;
    QList<DiarizationSummary::Span> spans;
    std::optional<SpeakerTaggedTranscript> expected;
  } cases[] = {
      {"one speaker",
       Reason::singleDetectedSpeaker,
       {span("Speaker 1", 1.0, 5.2), span("Speaker 1", 0.4, 2.0)},
       single},
      {"empty filtered text", Reason::emptyFilteredTranscription, {span("Speaker 1", 0.4, 5.2)}, single},
      {"two speakers", Reason::singleDetectedSpeaker, {span("Speaker 1", 0, 1), span("Speaker 2", 1, 2)}, std::nullopt},
      {"no time between start and end", Reason::singleDetectedSpeaker, {span("Speaker 1", 3, 3)}, std::nullopt},
      {"ambiguous", Reason::ambiguousDominantSpeaker, {span("Speaker 1", 0.4, 5.2)}, ownTranscript},
      {"no reason", std::nullopt, {span("Speaker 1", 0.4, 5.2)}, ownTranscript},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiarizationSummary summary;
    summary.usedFallback = true;
    summary.fallbackReason = c.reason;
    summary.spans = c.spans;
    // Blank filtered text, so a result of "hello there" can only come from the plain
    // transcription.
    tagging = SpeakerTaggedTranscriptionResult{QStringLiteral("   "), summary, ownTranscript};
    resolvedWith.clear();
    const auto result = transcribe(true);
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_EQ(result.value().rawTranscription, "hello there");
    EXPECT_EQ(result.value().speakerTaggedTranscript, c.expected);
    ASSERT_EQ(resolvedWith.size(), 1u);
    // The resolver must see the same transcript as the caller gets, including none at all.
    EXPECT_EQ(resolvedWith[0], c.expected);
  }

  // The tagging result of the last row is still set. With a blank plain transcript there is no
  // text left to return, so the run fails, and it still has to release the pipeline.
  transcript = QStringLiteral("\n");
  releases = 0;
  const auto failed = transcribe(true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(transcriptionLabRunnerError(failed.error()), TranscriptionLabRunnerError::transcriptionFailed);
  EXPECT_EQ(releases, 1);
}

TEST_F(TranscriptionLabRunnerTest, CleanupPromptIsTheBasePromptPlusHintsAndTheKeptWindowText) {
  const QString base = QStringLiteral("Clean this up.");
  // Window text is cut after 4000 characters: all the a's stay and all the b's go, so one b in the
  // prompt would show a wrong limit.
  const QString longText = QString(4000, QLatin1Char('a')) + QString(1000, QLatin1Char('b'));
  const QString windowBlock = runner.cleanupPromptBuilder.windowContextBlock(QString(4000, QLatin1Char('a')));
  // Captured but empty text still adds its frame, prefix directly followed by suffix, whereas no
  // captured text adds nothing.
  const QString emptyBlock = CleanupPromptBuilder::windowContextPrefix() + CleanupPromptBuilder::windowContextSuffix();
  const struct {
    const char* name;
    std::optional<OCRContext> context;
    bool usesCapturedOCR;
    QString expected;
  } cases[] = {
      {"window text not asked for", OCRContext{longText}, false, base},
      {"no window text kept", std::nullopt, true, base},
      {"long window text", OCRContext{longText}, true, base + windowBlock},
      {"empty window text", OCRContext{QString()}, true, base + emptyBlock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    entry.windowContext = c.context;
    cleanedPrompts.clear();
    const TranscriptionLabCleanupResult result = awaitTask(
        runner.runCleanup(entry, "raw words", LocalCleanupModelKind::qwen35_2b_q4_k_m, base, c.usesCapturedOCR));
    ASSERT_EQ(cleanedPrompts.size(), 1);
    EXPECT_EQ(cleanedPrompts[0], c.expected);
    // The result reports the prompt that was handed to the cleaner, window block included.
    EXPECT_EQ(result.transcript->prompt, c.expected);
  }
  EXPECT_EQ(cleanedKinds.back(), LocalCleanupModelKind::qwen35_2b_q4_k_m);

  // The runner reads the correction store when it builds a prompt, so an edit made after the
  // runner was set up still counts.
  corrections.editPreferredTranscriptionsDraft(QStringLiteral("Wendril"));
  entry.windowContext.reset();
  // Hints follow the base prompt after a blank line. The window text is asked for but was reset
  // above, so it adds nothing.
  EXPECT_EQ(runner.cleanupPrompt(entry, base, true),
            base + "\n\n" + runner.cleanupPromptBuilder.correctionHints({"Wendril"}, {}));
}

TEST_F(TranscriptionLabRunnerTest, CleanupResultCarriesTheCleanersTextFallbackAndExchange) {
  // The cleaner fell back without an exchange: the raw text stands in as the input.
  TranscriptionLabCleanupResult result =
      awaitTask(runner.runCleanup(entry, "raw words", LocalCleanupModelKind::custom, "base", false));
  // No model output is recorded, since the cleaner handed back no exchange.
  EXPECT_EQ(result, (TranscriptionLabCleanupResult{
                        "raw words", true, TranscriptionLabCleanupTranscript{"base", "raw words", std::nullopt}}));

  cleanerText = QStringLiteral("Raw words.");
  // The prompt here differs from the one passed to runCleanup, to show which of the two ends up in
  // the result.
  cleanerTranscript = TextCleanerTranscript{"sent prompt", "<USER-INPUT>\nraw words\n</USER-INPUT>", "Raw words."};
  result = awaitTask(runner.runCleanup(entry, "raw words", LocalCleanupModelKind::custom, "base", false));
  // Input and model output come from the cleaner's exchange, but the prompt is the runner's own,
  // so "base" appears and "sent prompt" doesn't.
  EXPECT_EQ(result, (TranscriptionLabCleanupResult{
                        "Raw words.", false,
                        TranscriptionLabCleanupTranscript{"base", "<USER-INPUT>\nraw words\n</USER-INPUT>",
                                                          QStringLiteral("Raw words.")}}));
}

}  // namespace
}  // namespace wendril
