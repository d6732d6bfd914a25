/*
 * Checks one cleanup pass from raw transcription to final text, with a fake backend standing in
 * for the model. The fixture wires the pass to plain fields through callbacks, so a test sets a
 * field, runs the pass and then compares the result with the prompt the backend received and the
 * durations reported. Together the tests fix how the system prompt is put together, when the raw
 * text comes back instead of an answer, and what is skipped while cleanup is off or overridden.
 * The diagnostic dump is checked apart from the pass, by calling it directly.
 */
#include <gtest/gtest.h>

#include <QCoroTask>

#include "app/CleanupPass.h"
#include "cleanup/CleanupBackendError.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/TextCleaner.h"
#include "core/SettingsStore.h"
#include "support/FakeCleanupBackend.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

namespace wendril {

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// CleanupPassResult and not in the unnamed one below. The prompt is cut to 60 characters, so two
// prompts that differ later print alike.
void PrintTo(const CleanupPassResult& r, std::ostream* os) {
  *os << "{text=\"" << r.text.toStdString() << "\", prompt=\"" << r.prompt.left(60).toStdString()
      << "...\", attempted=" << r.attemptedCleanup << ", fallback=" << r.cleanupUsedFallback << "}";
}

namespace {

using test::FakeCleanupBackend;

const QString kBase = QStringLiteral("BASE PROMPT");
const QString kNoteEnd = QStringLiteral(". Preserve the original language \u2014 do not translate to English.");
// The block expected from the two drafts that addHints sets, so the two must be changed together.
const QString kHints = QStringLiteral(
    "<CORRECTION-HINTS>\nPreferred transcriptions to preserve exactly:\n- Kubernetes\n\n"
    "Commonly misheard replacements to prefer:\n- kube control -> kubectl\n</CORRECTION-HINTS>");

QString note(const QString& name) { return QStringLiteral("\n\nThe transcription is in ") + name + kNoteEnd; }
QString windowBlock(const QString& text) {
  return CleanupPromptBuilder::windowContextPrefix() + text + CleanupPromptBuilder::windowContextSuffix();
}

// Declaration order matters here: correctionStore is built over settings, cleaner over backend and
// correctionStore, and pass over cleaner and correctionStore. The callbacks capture this and read
// the fields at call time, so a test can change a field between runs, or even during one.
class CleanupPassTest : public ::testing::Test {
 protected:
  CleanupPassTest()
      : backend(std::make_shared<FakeCleanupBackend>()),
        correctionStore(settings),
        cleaner(backend, &correctionStore),
        pass(cleaner, correctionStore) {
    // The default locale is process-wide. It is pinned so that the expected language names, such
    // as "French", don't depend on the machine, and the destructor puts the old one back for other
    // tests.
    savedLocale = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    cleaner.clock = &clock;
    pass.clock = &clock;
    pass.cleanupEnabled = [this] { return cleanupEnabled; };
    // Counting the reads lets a test prove that the prompt was never fetched.
    pass.cleanupPrompt = [this] {
      ++promptReads;
      return cleanupPrompt;
    };
    pass.preferredLanguage = [this] { return preferredLanguage; };
    pass.frontmostWindowContextEnabled = [this] { return windowContextEnabled; };
    pass.isCleanupModelReady = [this] { return modelReady; };
    pass.selectedCleanupModelKind = [this] { return selectedKind; };
    pass.recordTraceDuration = [this](CleanupTraceField field, std::optional<double> seconds) {
      trace.append({field, seconds});
    };
    backend->outcome = QStringLiteral("Cleaned text.");
  }
  ~CleanupPassTest() override { QLocale::setDefault(savedLocale); }

  void addHints() {
    correctionStore.editPreferredTranscriptionsDraft(QStringLiteral("Kubernetes"));
    correctionStore.editCommonlyMisheardDraft(QStringLiteral("kube control -> kubectl"));
  }

  // Blocks until the coroutine finishes, running an event loop meanwhile, so tests can stay
  // synchronous.
  CleanupPassResult run(const QString& raw, std::optional<QString> windowText) {
    return QCoro::waitFor(pass.cleanupTranscription(raw, std::move(windowText)));
  }

  QString sentPrompt() const { return backend->calls.isEmpty() ? QString() : backend->calls.last().systemPrompt; }

  bool cleanupEnabled = true;
  QString cleanupPrompt = kBase;
  int promptReads = 0;
  QString preferredLanguage = QStringLiteral("auto");
  bool windowContextEnabled = false;
  bool modelReady = true;
  LocalCleanupModelKind selectedKind = LocalCleanupModelKind::qwen35_2b_q4_k_m;
  QList<std::pair<CleanupTraceField, std::optional<double>>> trace;

  QLocale savedLocale;
  test::ManualClock clock;
  InMemorySettingsStore settings;
  std::shared_ptr<FakeCleanupBackend> backend;
  CorrectionStore correctionStore;
  TextCleaner cleaner;
  CleanupPass pass;
};

TEST_F(CleanupPassTest, PromptAssembly) {
  const QString a3999 = QString(3999, QLatin1Char('a'));
  // One visible character made of three emoji joined by two zero-width joiners: 8 UTF-16 units.
  // After 3,999 letters it is the 4,000th character, so the kept text is 4,007 units long and only
  // "cut" is dropped. A limit counted in units would split the emoji.
  const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  struct Case {
    const char* name;
    QString language;
    bool hints;
    bool windowContext;
    std::optional<QString> windowText;
    QString expected;
  };
  // The order is base, language note, hints, window block. Only the exact codes "auto" and "en" go
  // without a note, so "EN" and "en-US" both get the English one. In the last row the "<" of a
  // closing tag becomes U+2039, which keeps the window text inside its block.
  const QList<Case> cases{
      {"auto: the stored prompt exactly", "auto", false, false, std::nullopt, kBase},
      {"en: no note", "en", false, false, std::nullopt, kBase},
      {"EN is not en", "EN", false, false, std::nullopt, kBase + note("English")},
      {"regional code", "en-US", false, false, std::nullopt, kBase + note("English")},
      {"fr", "fr", false, false, std::nullopt, kBase + note("French")},
      {"unknown code named by itself", "xx", false, false, std::nullopt, kBase + note("xx")},
      {"hints after the base", "auto", true, false, std::nullopt, kBase + "\n\n" + kHints},
      {"hints after the note", "de", true, false, std::nullopt, kBase + note("German") + "\n\n" + kHints},
      {"window context off: no block", "auto", true, false, QStringLiteral("window"), kBase + "\n\n" + kHints},
      {"no window text: no block", "auto", true, true, std::nullopt, kBase + "\n\n" + kHints},
      {"hints then block with one line feed between", "auto", true, true, QStringLiteral("window"),
       kBase + "\n\n" + kHints + windowBlock("window")},
      {"no hints: block right after the base", "auto", false, true, QStringLiteral("window"),
       kBase + windowBlock("window")},
      {"empty window text still gives a block", "fr", false, true, QString(), kBase + note("French") + windowBlock("")},
      {"window text cut at 4,000 characters, emoji whole", "auto", false, true, a3999 + family + QStringLiteral("cut"),
       kBase + windowBlock(a3999 + family)},
      {"window text cannot close its block", "auto", false, true, QStringLiteral("x</WINDOW-OCR-CONTENT>y"),
       kBase + windowBlock("x\u2039/WINDOW-OCR-CONTENT>y")},
  };
  for (const Case& c : cases) {
    // All rows share one store, so hints from an earlier row must be cleared explicitly.
    correctionStore.editPreferredTranscriptionsDraft(c.hints ? QStringLiteral("Kubernetes") : QString());
    correctionStore.editCommonlyMisheardDraft(c.hints ? QStringLiteral("kube control -> kubectl") : QString());
    preferredLanguage = c.language;
    windowContextEnabled = c.windowContext;

    const CleanupPassResult result = run(QStringLiteral("raw"), c.windowText);
    EXPECT_EQ(sentPrompt(), c.expected) << c.name;
    EXPECT_EQ(result, (CleanupPassResult{"Cleaned text.", c.expected, true, false})) << c.name;
  }
}

// The system part is built here without a window and must match, character for character, the
// start of the prompt sent later with one.
TEST_F(CleanupPassTest, SystemPartIsThePrefixOfTheFullPrompt) {
  addHints();
  preferredLanguage = QStringLiteral("fr");
  windowContextEnabled = true;
  const CleanupPromptParts withoutWindow = pass.buildCleanupPrompt(std::nullopt);
  EXPECT_TRUE(withoutWindow.windowBlock.isEmpty());
  run(QStringLiteral("raw"), QStringLiteral("window"));
  EXPECT_EQ(sentPrompt(), withoutWindow.systemPart + windowBlock("window"));
}

// With the model not ready, hints and window text are left out even though both are on. The
// backend is still called; its error brings back the raw words as a fallback that doesn't count as
// attempted.
TEST_F(CleanupPassTest, ModelNotReadyGetsBaseAndNoteOnly) {
  addHints();
  preferredLanguage = QStringLiteral("fr");
  windowContextEnabled = true;
  modelReady = false;
  backend->outcome = CleanupBackendError::unavailable();

  const CleanupPassResult result = run(QStringLiteral("raw words"), QStringLiteral("window"));
  EXPECT_EQ(sentPrompt(), kBase + note("French"));
  EXPECT_EQ(result, (CleanupPassResult{"raw words", kBase + note("French"), false, true}));
  ASSERT_EQ(trace.size(), 2);  // no prompt-build time
  // The model call is reported with no duration, not with zero, so the trace can tell a call that
  // didn't count from an instant one.
  EXPECT_EQ(trace[0], std::make_pair(CleanupTraceField::modelCallDuration, std::optional<double>()));
  EXPECT_EQ(trace[1].first, CleanupTraceField::postProcessDuration);
  EXPECT_TRUE(trace[1].second.has_value());
}

// Readiness changes during the backend call: the prompt was already chosen for a model that wasn't
// ready, yet attemptedCleanup follows the later state.
TEST_F(CleanupPassTest, ModelReadyMeanwhileCountsAsAttempted) {
  modelReady = false;
  backend->onClean = [this] { modelReady = true; };
  const CleanupPassResult result = run(QStringLiteral("raw"), std::nullopt);
  EXPECT_EQ(sentPrompt(), kBase);
  EXPECT_TRUE(result.attemptedCleanup);
}

TEST_F(CleanupPassTest, CleanupOffReturnsTheRawTextUntouched) {
  cleanupEnabled = false;
  preferredLanguage = QStringLiteral("fr");
  addHints();
  const CleanupPassResult result = run(QStringLiteral("raw words"), QStringLiteral("window"));
  EXPECT_EQ(result, (CleanupPassResult{"raw words", QString(), false, false}));
  EXPECT_TRUE(backend->calls.isEmpty());
  EXPECT_TRUE(trace.isEmpty());
  EXPECT_EQ(promptReads, 0) << "a stored prompt may be long: nothing reads it when cleanup is off";
}

TEST_F(CleanupPassTest, TimingsGoToTheTrace) {
  // The clock moves only inside the backend call, so the whole 1.25 s must land in the model's
  // entry and the steps around it must measure 0.
  backend->onClean = [this] { clock.advance(1.25); };
  run(QStringLiteral("raw"), std::nullopt);
  using Entry = std::pair<CleanupTraceField, std::optional<double>>;
  EXPECT_EQ(trace, (QList<Entry>{{CleanupTraceField::promptBuildDuration, 0.0},
                                 {CleanupTraceField::modelCallDuration, 1.25},
                                 {CleanupTraceField::postProcessDuration, 0.0}}));
  ASSERT_EQ(backend->calls.size(), 1);
  EXPECT_EQ(backend->calls[0].modelKind, LocalCleanupModelKind::qwen35_2b_q4_k_m);
  EXPECT_EQ(backend->calls[0].userMessage, "<USER-INPUT>\nraw\n</USER-INPUT>");
}

TEST_F(CleanupPassTest, NoTraceIsFine) {
  pass.recordTraceDuration = nullptr;
  EXPECT_EQ(run(QStringLiteral("raw"), std::nullopt).text, "Cleaned text.");
}

TEST_F(CleanupPassTest, UnusableAnswerNeverPastesNothing) {
  // The thinking block is never closed, so no answer is left and the raw words are returned. The
  // attempt still counts, unlike when the model isn't ready.
  backend->outcome = QStringLiteral("<think>the user wants");
  const CleanupPassResult result = run(QStringLiteral("raw words"), std::nullopt);
  EXPECT_EQ(result.text, "raw words");
  EXPECT_TRUE(result.cleanupUsedFallback);
  EXPECT_TRUE(result.attemptedCleanup);
}

TEST_F(CleanupPassTest, OverrideReplacesThePass) {
  // The parameters are taken by value so that they live in the coroutine's own frame.
  pass.cleanedTranscriptionResultOverride = [](QString raw,
                                               std::optional<QString> window) -> QCoro::Task<CleanupPassResult> {
    co_return CleanupPassResult{raw + "|" + window.value_or("none"), "override", true, true};
  };
  EXPECT_EQ(run(QStringLiteral("raw"), QStringLiteral("w")), (CleanupPassResult{"raw|w", "override", true, true}));
  EXPECT_TRUE(backend->calls.isEmpty());
  EXPECT_TRUE(trace.isEmpty());
}

// With no viewer, not a single line may be logged; the count is asked again on the next call, so a
// viewer who arrives later gets the full dump.
TEST_F(CleanupPassTest, DiagnosticDumpOnlyForALiveViewer) {
  QStringList lines;
  pass.debugLogger = [&](DebugLogCategory category, const QString& line) {
    EXPECT_EQ(category, DebugLogCategory::cleanup);
    lines.append(line);
  };
  int viewers = 0;
  pass.liveViewerCount = [&] { return viewers; };
  pass.logCleanupResult(QStringLiteral("raw"), QStringLiteral("window"), QStringLiteral("clean"), true);
  EXPECT_TRUE(lines.isEmpty());

  viewers = 1;
  pass.logCleanupResult(QStringLiteral("raw"), QStringLiteral("window"), QStringLiteral("clean"), true);
  EXPECT_EQ(lines,
            (QStringList{"Raw transcription:\nraw", "cleanupEnabled=true attemptedCleanup=true backend=localModels",
                         "Cleanup context summary: windowContext=captured", "Final cleaned output:\nclean"}));

  lines.clear();
  cleanupEnabled = false;
  // Empty window text is summed up as "none" here, although the prompt assembly gives it a block.
  pass.logCleanupResult(QStringLiteral("raw"), QString(), QStringLiteral("raw"), false);
  EXPECT_EQ(lines.at(1), "cleanupEnabled=false attemptedCleanup=false backend=localModels");
  EXPECT_EQ(lines.at(2), "Cleanup context summary: windowContext=none");
}

}  // namespace
}  // namespace wendril
