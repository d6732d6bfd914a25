// What a paste keeps of the words and of the user's copy beside real readers, under a window
// manager, through the real decision, clipboard and XTest: a Qt rich-text field that asks for the
// types only at its Ctrl+V, and long copies from xsel, which serves them piece by piece and dies
// of any error the X server reports to it. Run under tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "capture/FocusedElementLocator.h"
#include "capture/PasteTargetMonitor.h"
#include "paste/TextPaster.h"
#include "platform/linux/AtSpiThread.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyboardSynthesizer.h"
#include "support/AccessibilityAwait.h"
#include "support/Await.h"
#include "support/ClipboardOwnerProcess.h"
#include "support/PasterLog.h"
#include "support/TestProgram.h"
#include "support/X11TestDesktop.h"

namespace wendril {
namespace {

using Verdict = FocusedElementLocator::PasteTargetAnswer::Verdict;

using test::TestProgram;

// The field's text as the target application last printed it, lines and all.
QString fieldText(const TestProgram& target) {
  for (auto it = target.lines.crbegin(); it != target.lines.crend(); ++it) {
    if (it->startsWith(QStringLiteral("HEX "))) return QString::fromUtf8(QByteArray::fromHex(it->mid(4).toLatin1()));
  }
  return {};
}

class PastedFormatsX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    windowManager = new test::TestWindowManager;
    ASSERT_TRUE(windowManager->runs()) << "openbox never came up";
  }
  static void TearDownTestSuite() {
    delete windowManager;
    windowManager = nullptr;
  }

  void SetUp() override {
    // A loaded test machine answers slower than a desktop.
    locator.timeLimit = 30;
    locator.walkTimeLimit = 5;
    paster.readTimeout = 10;
    paster.onPasteEnd = [this](quint64) { ++ends; };
    test::logPasterInto(paster, since, pasterLog);
  }

  // What the paster did, with when, for a row that fails.
  void TearDown() override { test::printPasterLogIfFailed(pasterLog); }

  // Starts the target application and waits until its field is focused and described as one.
  std::unique_ptr<TestProgram> launch(const QStringList& arguments) {
    auto target = std::make_unique<TestProgram>(QStringLiteral(PASTE_TARGET_APP), arguments);
    EXPECT_TRUE(target->waitFor(QStringLiteral("READY")));
    EXPECT_TRUE(test::spinUntil(
        [&] {
          const auto app = frontmost.frontmostApplication();
          return app && app->processID == target->processID();
        },
        60000))
        << "the target never became the active window";
    EXPECT_TRUE(test::spinUntil([&] { return test::askCanPaste(locator).verdict == Verdict::pasteTarget; }, 60000))
        << "the field never showed on the bus";
    return target;
  }

  // Copies `text` with `xsel -b -i` and waits until its child owns the clipboard.
  void copyWithXsel(const QByteArray& text) {
    const qint64 before = clipboard.changeCount();
    QProcess xsel;
    xsel.start(QStringLiteral("xsel"), {QStringLiteral("-b"), QStringLiteral("-i")});
    ASSERT_TRUE(xsel.waitForStarted(10000)) << "xsel is needed";
    xsel.write(text);
    xsel.closeWriteChannel();
    ASSERT_TRUE(xsel.waitForFinished(60000));
    ASSERT_TRUE(test::spinUntil([&] { return clipboard.changeCount() != before; }, 60000))
        << "xsel never took the clipboard";
  }

  static inline test::TestWindowManager* windowManager = nullptr;
  AtSpiThread accessibility{3000};
  X11FrontmostApplication frontmost;
  XTestKeyboardSynthesizer keyboard;
  PasteTargetMonitor monitor{accessibility, frontmost};
  FocusedElementLocator locator{accessibility, frontmost, &monitor};
  QtPasteboard clipboard;
  QtPasteboard primarySelection{nullptr, QClipboard::Selection};
  TextPaster paster{clipboard, Scheduler::main(), TextPaster::defaultSteps(locator, keyboard, &primarySelection)};
  int ends = 0;
  QElapsedTimer since;
  QStringList pasterLog;
};

// Each row dictates into its field once per copy the user made before; the field holds every
// dictation, as dictated, and the user's copy comes back byte for byte after each.
TEST_F(PastedFormatsX11Test, TheWordsLandAsDictatedAndTheUsersCopyComesBack) {
  struct Row {
    const char* name;
    QStringList arguments;  // of the target application
    QString words;
    int xselCopies;  // copies from `xsel -b -i`, 2 MB each; none: one copy of text, HTML and binary
  };
  const QList<Row> rows = {
      {"a Qt rich field asking the types at its Ctrl+V, a multi-line dictation with a tab and runs of spaces",
       {QStringLiteral("--rich-at-paste")},
       QStringLiteral("  first line,  two spaces\n\nafter a blank line\tand a tab   three spaces "),
       0},
      {"ten 2 MB copies from xsel -b -i while the app runs", {}, QStringLiteral("[after copy %1]"), 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<TestProgram> target = launch(row.arguments);
    const std::unique_ptr<TestProgram> owner =
        row.xselCopies == 0
            ? std::make_unique<TestProgram>(QStringLiteral(PASTE_TARGET_APP), QStringList{"--selections-only"})
            : nullptr;
    QString field;
    for (int copy = 0; copy < std::max(row.xselCopies, 1); ++copy) {
      SCOPED_TRACE(copy);
      QByteArray copied;
      if (owner) {
        ASSERT_TRUE(owner->waitFor(QStringLiteral("READY")));
        owner->send("clip-set");
        ASSERT_TRUE(owner->waitFor(QStringLiteral("CLIP-SET")));
        copied = "previous clipboard";
      } else {
        for (int line = 0; copied.size() < 2 * 1024 * 1024; ++line)
          copied += QByteArray::number(copy) + '/' + QByteArray::number(line).rightJustified(7, '0') + '\n';
        copied.truncate(2 * 1024 * 1024);
        copyWithXsel(copied);
        // Copy History's look at the new copy, limited to far less than this one.
        bool looked = false;
        clipboard.readContents({{QStringLiteral("text/plain")}, false, 1024 * 1024}, nullptr,
                               [&](const PasteboardContents&) { looked = true; });
        ASSERT_TRUE(test::spinUntil([&] { return looked; }, 60000));
      }
      const QString words = row.words.contains(QStringLiteral("%1")) ? row.words.arg(copy) : row.words;
      field += words;
      const int endsBefore = ends;
      ASSERT_EQ(paster.paste(words), TextPaster::Outcome::pasting);
      EXPECT_TRUE(test::spinUntil([&] { return fieldText(*target) == field; }, 60000))
          << "the field holds \"" << fieldText(*target).toStdString() << "\"";
      ASSERT_TRUE(test::spinUntil([&] { return ends > endsBefore; }, 60000)) << "the paste never ended";
      EXPECT_TRUE(test::spinUntil([&] { return test::pasteInAnotherProcess() == copied; }, 60000))
          << "the user's copy is not back byte for byte";
    }
    if (owner) {
      // Every format of the user's copy came back, HTML and binary too.
      owner->lines.clear();
      owner->send("clip-dump");
      ASSERT_TRUE(owner->waitFor(QStringLiteral("END")));
      EXPECT_TRUE(
          owner->lines.contains(QStringLiteral("FORMAT text/html ") + QByteArray("<i>previous</i> clipboard").toHex()))
          << owner->lines.join('\n').toStdString();
      EXPECT_EQ(owner->lines.filter(QStringLiteral("FORMAT application/x-wendril-test ")).size(), 1);
    }
  }
}

// A copy past what is kept of one (the paster's limit, shortened here) is read within that limit:
// the formats that fit come back whole, the others not at all, and the user is told it was not
// kept whole.
TEST_F(PastedFormatsX11Test, ACopyPastTheKeptBytesComesBackInPartAndSaysSo) {
  paster.savedBytesLimit = 250000;
  // A loaded machine starts the owner slowly: only the bytes leave a format out here.
  clipboard.setReadTimeouts(60000, 60000);
  int keptInPart = 0;
  int notKept = 0;
  paster.onCopyKeptInPart = [&](quint64) { ++keptInPart; };
  paster.onCopyNotKept = [&](quint64) { ++notKept; };
  const std::unique_ptr<TestProgram> target = launch({});
  const QByteArray text(100000, 'x');
  const qint64 before = clipboard.changeCount();
  test::ClipboardOwnerProcess owner(
      QStringLiteral(CLIPBOARD_OWNER),
      {QStringLiteral("text/plain=@bytes:100000"), QStringLiteral("application/x-one=@bytes:100000"),
       QStringLiteral("application/x-two=@bytes:100000")});
  ASSERT_TRUE(owner.ready);
  // Until this process has heard it lost the clipboard, it would read its own last copy.
  ASSERT_TRUE(test::spinUntil([&] { return clipboard.changeCount() != before; }, 60000))
      << "the owner never took the clipboard";

  ASSERT_EQ(paster.paste(QStringLiteral("words")), TextPaster::Outcome::pasting);
  EXPECT_TRUE(test::spinUntil([&] { return fieldText(*target) == QStringLiteral("words"); }, 60000))
      << "the field holds \"" << fieldText(*target).toStdString() << "\"";
  ASSERT_TRUE(test::spinUntil([&] { return ends == 1; }, 60000)) << "the paste never ended";
  EXPECT_EQ(keptInPart, 1);
  EXPECT_EQ(notKept, 0);
  EXPECT_TRUE(test::spinUntil([&] { return test::pasteInAnotherProcess() == text; }, 60000))
      << "the text is not back byte for byte";
  const std::optional<QByteArray> offered = test::pasteInAnotherProcess("clipboard", "TARGETS");
  ASSERT_TRUE(offered.has_value());
  EXPECT_FALSE(offered->contains("application/x-one") && offered->contains("application/x-two"))
      << "every format came back, past the limit: " << offered->toStdString();
}

}  // namespace
}  // namespace wendril
