/*
 * Tests how a chat thread becomes a Markdown note: the name made from its first question, the
 * day's folder it goes into, and what the save label says afterwards. The saving tests fill a
 * conversation through ChatPanelRig, call saveAsNote on the view and read the files back from a
 * ScopedDataDir. Time comes from the rig's settable clock and its FakeScheduler, so no test has to
 * wait.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "ChatPanelRig.h"
#include "assistant/ChatNotes.h"
#include "core/FileIO.h"
#include "support/QtPrinters.h"
#include "support/ScopedDataDir.h"

using namespace wendril;
using namespace wendril::test;

namespace {

using SaveState = ContextBubbleView::NoteSaveState;

TEST(ChatNotesTest, SlugsAreTheFirstEightLowerCaseWordsOfTheFirstFortyCharacters) {
  // The cut at 40 characters comes before the limit of eight words. The weather question is cut
  // right after the "p" of "please", which stays as the eighth word; the first 40 characters of
  // the next row hold ten words, so "or three" is dropped. A missing question gives "zo-chat", but
  // one without letters or digits gives an empty slug.
  const std::vector<std::pair<std::optional<QString>, QString>> cases = {
      {"What's the weather in Zürich tomorrow, please?", "what-s-the-weather-in-zürich-tomorrow-p"},
      {"Can you sum up this page in two or three short bullet points", "can-you-sum-up-this-page-in-two"},
      {"???", ""},
      {"🎉🎉 !!", ""},
      {std::nullopt, "zo-chat"},
      {"Привет Мир, как дела", "привет-мир-как-дела"},
      {"東京の天気 は?", "東京の天気-は"},
      {"Café  crème—2 cups", "café-crème-2-cups"},
      {"naïve résumé", "naïve-résumé"},
  };
  for (const auto& [text, slug] : cases) {
    SCOPED_TRACE(text.value_or("(none)").toStdString());
    EXPECT_EQ(ChatNotes::slugForFirstQuestion(text), slug);
  }
  // Decomposed accents (a letter and a combining mark) stay inside the word.
  EXPECT_EQ(ChatNotes::slugify(QString("Cafe\u0301 ok")), QString("cafe\u0301-ok"));
}

class ChatNoteSavingTest : public testing::Test {
 protected:
  ChatNoteSavingTest() {
    // The session's clock is separate from the view's. The view reads rig.now, which starts at
    // this same moment; a test that needs another day's folder moves rig.now.
    rig.session.now = [] { return QDateTime(QDate(2026, 3, 9), QTime(14, 30)); };
  }

  QString folderOf(const QDate& day) const { return dataDir.filePath(day.toString("yyyy-MM-dd")); }

  ScopedDataDir dataDir;
  ChatPanelRig rig;
};

TEST_F(ChatNoteSavingTest, ANoteIsTheThreadsMarkdownInTodaysFolder) {
  rig.converse("Hello there", "Hi!");
  rig.view.saveAsNote();
  const QString path = folderOf(QDate(2026, 3, 9)) + "/wendril-hello-there.md";
  const std::optional<QByteArray> written = readWholeFile(path);
  ASSERT_TRUE(written);
  EXPECT_EQ(QString::fromUtf8(*written), *rig.session.threadMarkdown());
  EXPECT_EQ(rig.view.noteSaveState(), SaveState::saved);
  EXPECT_EQ(rig.view.saveNoteLabel(), "Saved!");
  EXPECT_EQ(QDir(folderOf(QDate(2026, 3, 9))).entryList(QDir::Files), QStringList{"wendril-hello-there.md"});
}

TEST_F(ChatNoteSavingTest, ASecondNoteOfTheSameDayAndTitleGoesBesideTheFirst) {
  rig.converse("Same question", "first answer");
  rig.view.saveAsNote();
  rig.converse("more", "second answer");
  rig.view.saveAsNote();
  // The thread has not changed since the last save, yet this still writes a new file, numbered 3.
  rig.view.saveAsNote();
  const QString folder = folderOf(QDate(2026, 3, 9));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
            (QStringList{"wendril-same-question-2.md", "wendril-same-question-3.md", "wendril-same-question.md"}));
  const QString first = QString::fromUtf8(*readWholeFile(folder + "/wendril-same-question.md"));
  EXPECT_FALSE(first.contains("second answer"));
  EXPECT_TRUE(QString::fromUtf8(*readWholeFile(folder + "/wendril-same-question-2.md")).contains("second answer"));
}

TEST_F(ChatNoteSavingTest, NotesAroundMidnightGoIntoTheirOwnDaysFolders) {
  rig.converse("Late", "night");
  rig.now = QDateTime(QDate(2026, 3, 9), QTime(23, 59, 59));
  rig.view.saveAsNote();
  rig.now = QDateTime(QDate(2026, 3, 10), QTime(0, 0, 1));
  rig.view.saveAsNote();
  // Neither name gets a number: the same name in another day's folder is no clash.
  EXPECT_TRUE(QFile::exists(folderOf(QDate(2026, 3, 9)) + "/wendril-late.md"));
  EXPECT_TRUE(QFile::exists(folderOf(QDate(2026, 3, 10)) + "/wendril-late.md"));
}

TEST_F(ChatNoteSavingTest, NamesFollowTheFirstQuestionOnly) {
  rig.converse("A question that runs on for well over forty characters in all", "ok");
  rig.view.saveAsNote();
  // The first 40 characters end in the "fo" of "forty", a ninth word that the limit of eight
  // drops.
  EXPECT_TRUE(QFile::exists(folderOf(QDate(2026, 3, 9)) + "/wendril-a-question-that-runs-on-for-well-over.md"));
  // Starts a new thread, so "!!!" counts as its first question; the slug is empty and only the
  // prefix and hyphen remain.
  rig.session.resetContextReview();
  rig.converse("!!!", "ok");
  rig.view.saveAsNote();
  EXPECT_TRUE(QFile::exists(folderOf(QDate(2026, 3, 9)) + "/wendril-.md"));
}

TEST_F(ChatNoteSavingTest, AnEmptyThreadSavesNothing) {
  rig.view.saveAsNote();
  EXPECT_EQ(rig.view.noteSaveState(), SaveState::none);
  EXPECT_FALSE(QDir(folderOf(QDate(2026, 3, 9))).exists());
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
}

TEST_F(ChatNoteSavingTest, SavedShowsForTwoSecondsFromTheFirstSave) {
  rig.converse("q", "a");
  rig.view.saveAsNote();
  rig.scheduler.advance(1.0);
  rig.view.saveAsNote();
  // Both saves ask for two seconds, but the first timer ends the label: it still shows at 1.99 s
  // and is gone at 2.01 s, although the second timer is due only at 3 s.
  EXPECT_EQ(rig.scheduler.delays, (std::vector<double>{2.0, 2.0}));
  rig.scheduler.advance(0.99);
  EXPECT_EQ(rig.view.saveNoteLabel(), "Saved!");
  rig.scheduler.advance(0.02);
  EXPECT_EQ(rig.view.saveNoteLabel(), "Save as note");
}

TEST_F(ChatNoteSavingTest, AFailedWriteSaysSoInsteadOfSaved) {
  rig.converse("q", "a");
  // A file where the day's folder should be: nothing can be written there.
  ASSERT_TRUE(writeFileAtomically(folderOf(QDate(2026, 3, 9)), "in the way"));
  rig.view.saveAsNote();
  EXPECT_EQ(rig.view.noteSaveState(), SaveState::failed);
  EXPECT_EQ(rig.view.saveNoteLabel(), "Not saved");
  EXPECT_FALSE(rig.view.lastNoteSaveError().isEmpty());
  rig.scheduler.advance(ContextBubbleView::savedNoteSeconds);
  EXPECT_EQ(rig.view.saveNoteLabel(), "Save as note");
}

}  // namespace
