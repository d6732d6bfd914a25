#include <gtest/gtest.h>

#include "FakeChatBackend.h"
#include "assistant/FennowChatSession.h"
#include "support/Await.h"
#include "support/QtPrinters.h"

using namespace wendril;
using wendril::test::awaitTask;
using wendril::test::FakeChatBackend;
using wendril::test::spinUntil;

namespace {

using Role = FennowChatMessage::Role;

class FennowChatSessionTest : public testing::Test {
 protected:
  FennowChatSessionTest() {
    session.debugLogger = [this](DebugLogCategory category, const QString& line) {
      EXPECT_EQ(category, DebugLogCategory::model);
      logLines.append(line);
    };
    session.sensitiveDebugLogger = [this](DebugLogCategory, const QString& line) { sensitiveLines.append(line); };
  }

  QStringList texts() const {
    QStringList result;
    for (const FennowChatMessage& message : session.messages()) result.append(message.text);
    return result;
  }

  std::optional<QString> transcript = QStringLiteral("summarise this");
  int transcriptions = 0;
  std::shared_ptr<FakeChatBackend> backend = std::make_shared<FakeChatBackend>();
  bool hasBackend = true;
  FennowChatSession session{[this](std::vector<float>) {
                              ++transcriptions;
                              return QtFuture::makeReadyFuture(transcript);
                            },
                            [this]() -> std::shared_ptr<FennowChatBackend> {
                              if (!hasBackend) return nullptr;
                              return backend;
                            }};
  QStringList logLines;
  QStringList sensitiveLines;
};

TEST_F(FennowChatSessionTest, AnEmptyRecordingIsSkippedAndLeavesTheReviewAlone) {
  session.setCapturedCommand(QStringLiteral("earlier"));
  session.setIsTranscribing(true);
  session.preCapturedScreenContexts = {"kept"};
  awaitTask(session.processRecording({}));
  EXPECT_EQ(logLines, QStringList{"Context Bundler: empty audio buffer, skipping."});
  EXPECT_FALSE(session.isTranscribing());
  EXPECT_EQ(session.capturedCommand(), "earlier");
  EXPECT_EQ(session.preCapturedScreenContexts, QStringList{"kept"});
  EXPECT_FALSE(session.isReviewingContext());
  EXPECT_EQ(transcriptions, 0);
}

TEST_F(FennowChatSessionTest, TheReviewJoinsTheCapturedContextsInOrder) {
  struct Case {
    QStringList contexts;
    std::optional<QString> joined;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"only window"}, "only window"},
      {{"a", "b", "c"}, "a\n\n---\n\nb\n\n---\n\nc"},
  };
  for (const Case& c : cases) {
    session.preCapturedScreenContexts = c.contexts;
    awaitTask(session.processRecording({0.1f, 0.2f}));
    EXPECT_EQ(session.capturedCommand(), "summarise this");
    EXPECT_EQ(session.capturedScreenContext(), c.joined);
    EXPECT_EQ(session.capturedContextTexts(), c.contexts);
    EXPECT_TRUE(session.preCapturedScreenContexts.isEmpty());
    EXPECT_TRUE(session.isReviewingContext());
    EXPECT_FALSE(session.isTranscribing());
  }
  // Contexts handed in with the recording win over the shared list, which stays as it is.
  session.preCapturedScreenContexts = {"a newer recording's"};
  awaitTask(session.processRecording({0.1f}, QStringList{"this recording's"}));
  EXPECT_EQ(session.capturedScreenContext(), "this recording's");
  EXPECT_EQ(session.preCapturedScreenContexts, QStringList{"a newer recording's"});
}

TEST_F(FennowChatSessionTest, NothingRecognisedStillOpensTheReviewWithAnEmptyCommand) {
  for (const std::optional<QString>& nothing : {std::optional<QString>(), std::optional<QString>(QString())}) {
    transcript = nothing;
    session.setCapturedCommand(std::nullopt);
    awaitTask(session.processRecording({0.1f}));
    EXPECT_EQ(session.capturedCommand(), std::optional<QString>(QString()));
    EXPECT_TRUE(session.isReviewingContext());
  }
  EXPECT_EQ(logLines.count("Context Bundler: no transcription detected, showing context review anyway."), 2);
}

TEST_F(FennowChatSessionTest, TheCleanedCommandIsUsedAndItsWordsGoOnlyToTheSensitiveLog) {
  session.cleanupProvider = [](QString text) -> QCoro::Task<QString> { co_return text.toUpper() + "."; };
  awaitTask(session.processRecording({0.1f}));
  EXPECT_EQ(session.capturedCommand(), "SUMMARISE THIS.");
  EXPECT_EQ(sensitiveLines, QStringList{"Context Bundler: cleaned \"summarise this\" → \"SUMMARISE THIS.\""});
  EXPECT_TRUE(logLines.isEmpty());
}

TEST_F(FennowChatSessionTest, PromptsCarryEarlierTurnsAndTheScreenContext) {
  auto send = session.send("a", std::nullopt);
  ASSERT_EQ(backend->calls.size(), 1);
  // The first send has no earlier turns; the backend never gets the screen context apart.
  EXPECT_EQ(backend->calls[0].prompt, "a");
  EXPECT_EQ(backend->calls[0].screenContext, std::nullopt);
  backend->reply(0, "b");
  awaitTask(send);

  auto second = session.send("c", "X");
  ASSERT_EQ(backend->calls.size(), 2);
  EXPECT_EQ(backend->calls[1].prompt,
            "Previous conversation:\n**You:** a\n\n**Wendril:** b\n\n"
            "[Screen context from frontmost window]\nX\n\nc");
  backend->reply(1, "d");
  awaitTask(second);
  EXPECT_EQ(texts(), QStringList({"a", "b", "c", "d"}));
  EXPECT_EQ(session.messages()[2].screenContext, "X");
  EXPECT_EQ(session.messages()[2].role, Role::user);
  EXPECT_EQ(session.messages()[3].role, Role::assistant);
  EXPECT_EQ(logLines.count("Context Bundler: response complete."), 2);

  // An empty screen context adds nothing to the prompt but is kept on the message.
  auto third = session.send("e", QString());
  EXPECT_FALSE(backend->calls[2].prompt.contains("[Screen context"));
  EXPECT_EQ(session.messages()[4].screenContext, std::optional<QString>(QString()));
  backend->reply(2, "f");
  awaitTask(third);
}

TEST_F(FennowChatSessionTest, ConcurrentSendsEachFillTheirOwnReply) {
  auto first = session.send("one", std::nullopt);
  auto second = session.send("two", std::nullopt);
  ASSERT_EQ(backend->calls.size(), 2);
  // The reply still pending (empty) is no part of the second prompt's history.
  EXPECT_EQ(backend->calls[1].prompt, "Previous conversation:\n**You:** one\n\ntwo");
  EXPECT_TRUE(session.isProcessing());
  EXPECT_EQ(session.activeProcessingCount, 2);

  backend->reply(1, "answer two");
  awaitTask(second);
  EXPECT_TRUE(session.isProcessing());
  backend->reply(0, "answer one");
  awaitTask(first);
  EXPECT_FALSE(session.isProcessing());
  EXPECT_EQ(session.activeProcessingCount, 0);
  EXPECT_EQ(texts(), QStringList({"one", "answer one", "two", "answer two"}));
}

TEST_F(FennowChatSessionTest, WithoutABackendTheUserIsToldToAddAKey) {
  hasBackend = false;
  awaitTask(session.send("hi", std::nullopt));
  EXPECT_EQ(texts(), QStringList({"hi", "The chat service is not set up: Wendril needs its address and an API key."}));
  EXPECT_EQ(session.messages()[1].role, Role::assistant);
  EXPECT_FALSE(session.isProcessing());
  EXPECT_TRUE(logLines.isEmpty());
}

TEST_F(FennowChatSessionTest, ABackendErrorFillsOnlyAnEmptyReply) {
  auto failed = session.send("q1", std::nullopt);
  backend->fail(0, {FennowChatBackendError::Kind::serverError, "HTTP 500: boom"});
  awaitTask(failed);
  EXPECT_EQ(texts(), QStringList({"q1", "Error: The chat service answered with an error (HTTP 500: boom)."}));
  EXPECT_EQ(logLines, QStringList{"Context Bundler: backend error: Context Bundler error: HTTP 500: boom"});

  auto partly = session.send("q2", std::nullopt);
  backend->calls[1].onChunk("half an answer");
  backend->fail(1, {FennowChatBackendError::Kind::invalidResponse, {}});
  awaitTask(partly);
  EXPECT_EQ(texts().last(), "half an answer");
  EXPECT_FALSE(session.isProcessing());
}

// What the app writes into the conversation itself (an error, a refusal, a missing setup) stays
// on screen and in the note, but the service is only ever told what the user said and what the
// service answered.
TEST_F(FennowChatSessionTest, TheAppsOwnLinesAreNeverSentBackAsTurnsOfTheConversation) {
  struct Case {
    const char* name;
    std::optional<FennowChatBackendError> error;  // none: no backend at all
    QString shown;
  };
  const Case cases[] = {
      {"no backend", std::nullopt, FennowChatSession::noBackendReply},
      {"keyring left locked",
       FennowChatBackendError{FennowChatBackendError::Kind::transport,
                              "The chat API key is in a keyring that was not unlocked. Nothing was sent."},
       "Error: The chat API key is in a keyring that was not unlocked. Nothing was sent."},
      {"network", FennowChatBackendError{FennowChatBackendError::Kind::transport, "The request timed out."},
       "Error: The chat service could not be reached. The request timed out."},
      {"refused address", FennowChatBackendError{FennowChatBackendError::Kind::insecureHost, {}},
       "Error: The chat service's address must start with https:// (plain http:// only for this computer), so your "
       "key stays private. Nothing was sent."},
      {"server error", FennowChatBackendError{FennowChatBackendError::Kind::serverError, "HTTP 500: boom"},
       "Error: The chat service answered with an error (HTTP 500: boom)."},
      {"unreadable answer", FennowChatBackendError{FennowChatBackendError::Kind::invalidResponse, {}},
       "Error: The chat service's answer could not be read."},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    session.resetContextReview();
    backend->calls.clear();
    hasBackend = true;
    auto first = session.send("q1", std::nullopt);
    backend->reply(0, "a1");
    awaitTask(first);

    hasBackend = row.error.has_value();
    auto failing = session.send("q2", std::nullopt);
    if (row.error) backend->fail(1, *row.error);
    awaitTask(failing);
    EXPECT_EQ(texts(), QStringList({"q1", "a1", "q2", row.shown}));

    hasBackend = true;
    auto next = session.send("q3", std::nullopt);
    ASSERT_EQ(backend->calls.size(), row.error ? 3 : 2);
    EXPECT_EQ(backend->calls.last().prompt,
              "Previous conversation:\n**You:** q1\n\n**Wendril:** a1\n\n**You:** q2\n\nq3");
    backend->reply(backend->calls.size() - 1, "a3");
    awaitTask(next);
    // Still part of the conversation as the user sees and saves it.
    EXPECT_TRUE(session.threadMarkdown()->contains("**Wendril:** " + row.shown));
  }
}

TEST_F(FennowChatSessionTest, ClearingDuringASendDropsItsReplyAndKeepsActionMessages) {
  auto pending = session.send("q", std::nullopt);
  session.setCapturedCommand(QStringLiteral("cmd"));
  session.setCapturedAppNames({"Editor"});
  session.setIsReviewingContext(true);
  session.preCapturedScreenContexts = {"untouched"};
  session.resetContextReview();
  EXPECT_TRUE(session.messages().isEmpty());
  EXPECT_EQ(session.capturedCommand(), std::nullopt);
  EXPECT_TRUE(session.capturedAppNames().isEmpty());
  EXPECT_FALSE(session.isReviewingContext());
  EXPECT_EQ(session.preCapturedScreenContexts, QStringList{"untouched"});
  EXPECT_TRUE(session.isProcessing());

  backend->calls[0].onChunk("late");
  backend->fail(0, {FennowChatBackendError::Kind::invalidResponse, {}});
  awaitTask(pending);
  EXPECT_TRUE(session.messages().isEmpty());
  EXPECT_FALSE(session.isProcessing());
}

TEST_F(FennowChatSessionTest, ThreadMarkdownIsTheConversationAsANote) {
  EXPECT_EQ(session.threadMarkdown(), std::nullopt);
  hasBackend = false;
  // The locale's medium date and short time.
  session.locale = QLocale(QLocale::German, QLocale::Germany);
  const QDateTime when(QDate(2026, 3, 4), QTime(9, 5));
  session.now = [when] { return when; };
  awaitTask(session.send("hello", std::nullopt));
  const QString date = QStringLiteral("04.03.2026, 09:05");
  EXPECT_EQ(session.threadMarkdown(), "# Wendril Chat — hello\n\n**Date:** " + date +
                                          "\n\n## Thread\n\n**You:** hello\n\n**Wendril:** The chat service is not set "
                                          "up: Wendril needs its address and an API key.\n");

  // The title takes the first 50 characters of the first message; the thread keeps it whole.
  session.resetContextReview();
  const QString longText = QString(60, QLatin1Char('x'));
  awaitTask(session.send(longText, std::nullopt));
  const QString markdown = *session.threadMarkdown();
  EXPECT_TRUE(markdown.startsWith("# Wendril Chat — " + QString(50, QLatin1Char('x')) + "\n"));
  EXPECT_TRUE(markdown.contains("**You:** " + longText + "\n"));
}

TEST_F(FennowChatSessionTest, ANoteNeedsATurnWithText) {
  auto pending = session.send("q", std::nullopt);
  session.resetContextReview();
  backend->fail(0, {FennowChatBackendError::Kind::invalidResponse, {}});
  awaitTask(pending);
  EXPECT_EQ(session.threadMarkdown(), std::nullopt);
}

}  // namespace
