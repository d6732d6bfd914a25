/*
 * Drives the chat panel through a rig that joins a session, a scripted backend and the view, and
 * records what the view hands out: bundles, copied text, opened links and requests to hide. A test
 * changes the session directly or through rig.review and rig.converse, then reads the view's
 * state, labels and buttons or the rig's lists and counters. Where the view first has to catch up
 * with the session, rig.settle comes between the change and the check. Hides are measured against
 * a count taken just before the step under test, because earlier steps may have hidden the panel
 * too.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QVariantAnimation>

#include "ChatPanelRig.h"
#include "assistant/ChatMarkdown.h"
#include "assistant/ChatPanelButton.h"
#include "support/QtPrinters.h"

using namespace wendril;
using namespace wendril::test;

namespace {

using State = ContextBubbleView::BubbleState;
using Action = ContextBubbleView::BundleAction;

// Visibility is asked relative to the widget, so a label counts when nothing between it and the
// widget is hidden, even if the widget itself was never shown. Tests can therefore read a view
// they never show.
QStringList labelTexts(const QWidget& widget) {
  QStringList texts;
  for (const QLabel* label : widget.findChildren<QLabel*>()) {
    if (label->isVisibleTo(&widget)) texts.append(label->text());
  }
  return texts;
}

// Hidden buttons are skipped, so a null result means absent or not on offer, and tests use it to
// prove that a button is gone.
ChatPanelButton* buttonNamed(const QWidget& widget, const QString& name) {
  for (ChatPanelButton* button : widget.findChildren<ChatPanelButton*>()) {
    if (button->accessibleName() == name && button->isVisibleTo(&widget)) return button;
  }
  return nullptr;
}

// A widget inside the panel that records the keys that reach it.
class KeyProbe final : public QWidget {
 public:
  using QWidget::QWidget;
  QList<int> keys;

  // Sends a key press through the application, as the desktop delivers it; true when it got here.
  bool press(int key) {
    // The count is compared because sendEvent returns only after the key is handled. An event
    // filter that swallows the key keeps keyPressEvent from running, so the size stays the same
    // and press returns false.
    const qsizetype before = keys.size();
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(this, &event);
    return keys.size() > before;
  }

 protected:
  // Leaving out the base call keeps the event accepted, so Qt does not pass the key on to the
  // parent panel once it is recorded here.
  void keyPressEvent(QKeyEvent* event) override { keys.append(event->key()); }
};

// Rows set several conditions at once to fix their precedence. The row with a command, a pending
// send and an earlier answer expects review, so review beats thinking and response; with the
// review and the command taken away, thinking wins.
TEST(ContextBubbleViewStateTest, TheFirstStateWhoseConditionHoldsIsShown) {
  enum class Conversation { none, answered, emptyAnswer };
  struct Case {
    const char* name;
    bool recording;
    bool transcribing;
    bool reviewing;
    // An unset command and an empty one differ: "" still opens the review, while nullopt lets the
    // choice fall through to the later states.
    std::optional<QString> command;
    bool processing;
    Conversation conversation;
    State expected;
  };
  const std::vector<Case> cases = {
      {"recording wins over everything", true, false, true, "c", true, Conversation::answered, State::recording},
      {"transcribing shows the recording", false, true, true, "c", false, Conversation::none, State::recording},
      {"review with a command", false, false, true, "c", true, Conversation::answered, State::review},
      {"an empty command is a command", false, false, true, "", false, Conversation::none, State::review},
      {"reviewing without a command falls through", false, false, true, std::nullopt, false, Conversation::answered,
       State::response},
      {"a send hides the answers", false, false, false, std::nullopt, true, Conversation::answered, State::thinking},
      {"an answer", false, false, false, std::nullopt, false, Conversation::answered, State::response},
      {"an empty answer is no answer", false, false, false, std::nullopt, false, Conversation::emptyAnswer,
       State::empty},
      {"nothing", false, false, false, std::nullopt, false, Conversation::none, State::empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatPanelRig rig;
    FennowChatSession& session = rig.session;
    switch (c.conversation) {
      case Conversation::none:
        break;
      case Conversation::answered:
        rig.converse("q", "a");
        break;
      case Conversation::emptyAnswer:
        rig.converse("q", "");
        break;
    }
    if (c.processing) session.send("pending", std::nullopt);
    session.setCapturedCommand(c.command);
    session.setIsReviewingContext(c.reviewing);
    session.setIsTranscribing(c.transcribing);
    session.setIsRecording(c.recording);
    rig.settle();
    // The state is checked twice, computed afresh from the session and as the view last showed it,
    // so a view that missed a change fails even when the rule itself is right.
    EXPECT_EQ(ContextBubbleView::bubbleState(session), c.expected);
    EXPECT_EQ(rig.view.shownState(), c.expected);
    if (c.processing) {
      // The request left open above is the newest call, hence the index one below the count: with
      // two calls recorded it is 1. Answering it ends the send before the rig is destroyed.
      rig.backend->reply(rig.backend->calls.size() - 1, "done");
      rig.settle();
    }
  }
}

TEST(ContextBubbleViewStateTest, TheEmptyStateHidesThePanelAndTheRecordingStartsThePulse) {
  ChatPanelRig rig;
  EXPECT_FALSE(rig.view.isPulsing());
  rig.session.setIsRecording(true);
  rig.settle();
  EXPECT_TRUE(rig.view.isPulsing());
  const int before = rig.minimizes;
  rig.session.setIsRecording(false);
  rig.settle();
  EXPECT_EQ(rig.minimizes, before + 1);
  EXPECT_TRUE(rig.view.isPulsing());
}

TEST(ContextBubbleViewStateTest, TheCaptureLineCountsScreenshots) {
  ChatPanelRig rig;
  rig.session.setIsRecording(true);
  rig.settle();
  const std::vector<std::pair<int, QString>> cases = {
      {0, "Click windows to add context"}, {1, "1 context captured"}, {2, "2 contexts captured"}};
  for (const auto& [count, line] : cases) {
    rig.session.setCapturedScreenshots(QList<QImage>(count, QImage(4, 4, QImage::Format_RGB32)));
    rig.settle();
    EXPECT_TRUE(labelTexts(rig.view).contains(line)) << labelTexts(rig.view).join(" | ").toStdString();
  }
  EXPECT_TRUE(labelTexts(rig.view).contains("Press hotkey again to stop · click windows to capture context"));
  // Transcribing is set before recording is cleared. In the other order both would be false for a
  // moment, which with no command or answer means the empty state.
  rig.session.setIsTranscribing(true);
  rig.session.setIsRecording(false);
  rig.settle();
  EXPECT_TRUE(labelTexts(rig.view).contains("Transcribing..."));
  EXPECT_FALSE(labelTexts(rig.view).contains("2 contexts captured"));
}

TEST(ContextBubbleViewReviewTest, TheDefaultActionFollowsTheCommandsWords) {
  struct Case {
    QString command;
    Action action;
    int withTrello;
    int withoutTrello;
  };
  // Matching ignores case and looks inside words: "discard that" holds "card" and picks Trello, as
  // "New TASK" does. Trello's words beat copy's, so "copy this card" is Trello. With Trello
  // configured the indices are send 0, Trello 1, copy 2; without it copy moves down to 1 and a
  // Trello command falls back to send at 0.
  const std::vector<Case> cases = {
      {"", Action::send, 0, 0},
      {"summarise this page", Action::send, 0, 0},
      {"copy this card", Action::trello, 1, 0},
      {"discard that", Action::trello, 1, 0},
      {"New TASK for Friday", Action::trello, 1, 0},
      {"put it on the Clipboard", Action::copy, 2, 1},
      {"Copy the summary", Action::copy, 2, 1},
  };
  ChatPanelRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.toStdString());
    EXPECT_EQ(ContextBubbleView::defaultCommandAction(c.command), c.action);
    rig.view.setTrelloConfigured(true);
    rig.view.selectDefaultAction(c.command);
    EXPECT_EQ(rig.view.selectedActionIndex(), c.withTrello);
    rig.view.setTrelloConfigured(false);
    rig.view.selectDefaultAction(c.command);
    EXPECT_EQ(rig.view.selectedActionIndex(), c.withoutTrello);
  }
}

TEST(ContextBubbleViewReviewTest, TheBundleTextHoldsTheCommandAndAnyContext) {
  EXPECT_EQ(ContextBubbleView::bundleText("add milk", QString("Groceries")),
            "**Command:** add milk\n\n**Context:**\nGroceries");
  // QString() becomes a set optional holding an empty string, and it drops the context part just
  // as nullopt does.
  EXPECT_EQ(ContextBubbleView::bundleText("add milk", QString()), "**Command:** add milk");
  EXPECT_EQ(ContextBubbleView::bundleText("", std::nullopt), "**Command:** ");
}

TEST(ContextBubbleViewReviewTest, OpeningTheReviewSelectsTheDefaultAndOffersTheActions) {
  ChatPanelRig rig;
  rig.view.setTrelloConfigured(true);
  rig.review("copy the list", std::nullopt);
  EXPECT_EQ(rig.view.shownState(), State::review);
  EXPECT_EQ(rig.view.selectedActionIndex(), 2);
  EXPECT_TRUE(rig.view.hasKeyMonitor());
  EXPECT_NE(buttonNamed(rig.view, "Add to Trello"), nullptr);
  EXPECT_EQ(rig.view.findChild<QWidget*>("capturedContext"), nullptr);
  // Switching Trello off during the review removes its button and renumbers the rest, so the
  // selection goes from 2 to 1 and stays on copy.
  rig.view.setTrelloConfigured(false);
  EXPECT_EQ(buttonNamed(rig.view, "Add to Trello"), nullptr);
  EXPECT_EQ(rig.view.selectedActionIndex(), 1);
}

TEST(ContextBubbleViewReviewTest, TheActionsHandTheBundleOnAndEndOrKeepTheReview) {
  {
    ChatPanelRig rig;
    rig.review("ask this", QString("ctx"));
    buttonNamed(rig.view, "Send to Wendril")->click();
    EXPECT_EQ(rig.sent, (QList<ChatPanelRig::Bundle>{{"ask this", QString("ctx")}}));
    EXPECT_FALSE(rig.session.isReviewingContext());
    EXPECT_FALSE(rig.session.capturedCommand());
    EXPECT_FALSE(rig.session.capturedScreenContext());
  }
  {
    ChatPanelRig rig;
    rig.review("copy it", QString("ctx"));
    const int minimizes = rig.minimizes;
    buttonNamed(rig.view, "Copy")->click();
    // This hide follows from the session having nothing left to show, so the view must settle
    // before the count is read. The Trello action below hides the panel at once and keeps the
    // review and its command.
    rig.settle();
    EXPECT_EQ(rig.copied, QStringList{"**Command:** copy it\n\n**Context:**\nctx"});
    EXPECT_FALSE(rig.session.isReviewingContext());
    // Nothing else to show: the panel hides.
    EXPECT_EQ(rig.minimizes, minimizes + 1);
  }
  {
    ChatPanelRig rig;
    rig.view.setTrelloConfigured(true);
    rig.review("card it", QString("ctx"));
    const int minimizes = rig.minimizes;
    buttonNamed(rig.view, "Add to Trello")->click();
    EXPECT_EQ(rig.trello, (QList<ChatPanelRig::Bundle>{{"card it", QString("ctx")}}));
    EXPECT_EQ(rig.minimizes, minimizes + 1);
    EXPECT_TRUE(rig.session.isReviewingContext());
    EXPECT_EQ(rig.session.capturedCommand(), "card it");
  }
  {
    ChatPanelRig rig;
    rig.view.onSendToTrello = nullptr;
    rig.view.setTrelloConfigured(true);
    rig.review("card it", std::nullopt);
    const int minimizes = rig.minimizes;
    // With no handler set the bundle goes nowhere, yet the call must neither crash nor leave the
    // panel open.
    rig.view.sendBundleToTrello("card it", std::nullopt);
    EXPECT_EQ(rig.minimizes, minimizes + 1);
  }
}

TEST(ContextBubbleViewReviewTest, TheReviewsKeysMoveConfirmAndCancelOthersPassOn) {
  struct Case {
    const char* name;
    bool trello;
    int start;
    int key;
    bool swallowed;
    int selected;
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {"left on the first stays", true, 0, Qt::Key_Left, true, 0, ""},
      {"left moves back", true, 2, Qt::Key_Left, true, 1, ""},
      {"right moves on", true, 0, Qt::Key_Right, true, 1, ""},
      {"right on the last stays", true, 2, Qt::Key_Right, true, 2, ""},
      {"right stops at copy without Trello", false, 1, Qt::Key_Right, true, 1, ""},
      {"return sends", true, 0, Qt::Key_Return, true, 0, "sent"},
      {"return on Trello", true, 1, Qt::Key_Return, true, 1, "trello"},
      {"return copies", true, 2, Qt::Key_Return, true, 2, "copied"},
      {"return on 1 without Trello copies", false, 1, Qt::Key_Return, true, 1, "copied"},
      {"escape hides", true, 0, Qt::Key_Escape, true, 0, "minimized"},
      {"keypad enter passes", true, 0, Qt::Key_Enter, false, 0, ""},
      {"letters pass", true, 0, Qt::Key_A, false, 0, ""},
      {"up passes", true, 0, Qt::Key_Up, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatPanelRig rig;
    rig.view.setTrelloConfigured(c.trello);
    // A child of the panel, so its keys pass the panel's handling first. The panel is shown before
    // the review opens because a hidden one takes no keys.
    KeyProbe probe(&rig.view);
    rig.view.show();
    // This command names neither Trello nor copy, so the review starts at index 0 and the loop
    // below reaches the row's start with the right arrow alone.
    rig.review("do it", QString("ctx"));
    while (rig.view.selectedActionIndex() < c.start) probe.press(Qt::Key_Right);
    ASSERT_EQ(rig.view.selectedActionIndex(), c.start);
    const int minimizes = rig.minimizes;
    EXPECT_EQ(!probe.press(c.key), c.swallowed);
    const QString outcome = QString(c.outcome);
    EXPECT_EQ(rig.sent.size(), outcome == "sent" ? 1 : 0);
    EXPECT_EQ(rig.trello.size(), outcome == "trello" ? 1 : 0);
    EXPECT_EQ(rig.copied.size(), outcome == "copied" ? 1 : 0);
    if (outcome == "minimized" || outcome == "trello") {
      EXPECT_GT(rig.minimizes, minimizes);
    }
    // The selected column counts only for rows that ran no action and did not hide the panel; in
    // the others it is not compared.
    if (outcome.isEmpty()) {
      EXPECT_EQ(rig.view.selectedActionIndex(), c.selected);
    }
  }
}

TEST(ContextBubbleViewReviewTest, TheReviewsKeysStayInThePanelAndLeaveWithIt) {
  ChatPanelRig rig;
  KeyProbe probe(&rig.view);
  rig.view.show();
  rig.review("send it", std::nullopt);
  ASSERT_TRUE(rig.view.hasKeyMonitor());

  // Another window of the app keeps its keys.
  KeyProbe other;
  other.show();
  for (const int key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Left, Qt::Key_Right}) EXPECT_TRUE(other.press(key));
  EXPECT_TRUE(rig.sent.isEmpty());
  EXPECT_EQ(rig.view.selectedActionIndex(), 0);
  EXPECT_TRUE(rig.session.isReviewingContext());

  // A hidden panel takes no keys; shown again, the review has them back.
  rig.view.hide();
  EXPECT_FALSE(rig.view.hasKeyMonitor());
  rig.view.show();
  EXPECT_TRUE(rig.view.hasKeyMonitor());

  // Once the review ends, so do its keys.
  EXPECT_FALSE(probe.press(Qt::Key_Return));
  EXPECT_EQ(rig.sent.size(), 1);
  EXPECT_FALSE(rig.view.hasKeyMonitor());
  // The first return sent the bundle and ended the review, so this second one goes through to the
  // probe and the sent count stays at 1.
  EXPECT_TRUE(probe.press(Qt::Key_Return));
  EXPECT_EQ(rig.sent.size(), 1);
}

TEST(ChatMarkdownTest, AnswersAreStyledButNothingInThemIsLoadedOrFollowed) {
  struct Case {
    QString markdown;
    QStringList present;
    QStringList absent;
  };
  // Each row lists pieces the HTML must hold and pieces it must not. An image is reduced to its
  // alternative text, so its address disappears; a link with a javascript or file scheme keeps its
  // text and loses the anchor; raw HTML is escaped and reads as text. Underscores inside a word
  // and an unclosed ** stay as typed.
  const std::vector<Case> cases = {
      {"**bold** and *it* and `a<b`", {"<b>bold</b>", "<i>it</i>", "<code>a&lt;b</code>"}, {}},
      {"snake_case_name stays", {"snake_case_name"}, {"<i>"}},
      {"see [docs](https://example.com/a?b=1&c=2)", {"<a href=\"https://example.com/a?b=1&amp;c=2\""}, {}},
      {"![chart](https://tracker.example.com/p.png)", {"chart"}, {"<img", "tracker"}},
      {"![x](file:///etc/passwd) <img src=\"http://e.com/x.png\">", {"&lt;img"}, {"<img", "passwd"}},
      {"[run](javascript:alert(1)) [f](file:///home)", {"run", "f"}, {"<a", "javascript", "file:"}},
      {"<https://example.com>", {"<a href=\"https://example.com\""}, {}},
      {"two\nlines", {"two<br>lines"}, {}},
      {"unclosed **bold", {"unclosed **bold"}, {"<b>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown.toStdString());
    const QString html = ChatMarkdown::toRichText(c.markdown);
    for (const QString& piece : c.present) EXPECT_TRUE(html.contains(piece)) << html.toStdString();
    for (const QString& piece : c.absent) EXPECT_FALSE(html.contains(piece)) << html.toStdString();
  }
}

TEST(ChatMarkdownTest, ALinkInAnAnswerOpensOnlyOnTheUsersClick) {
  ChatPanelRig rig;
  rig.converse("where?", "Look [here](https://example.com/page) or [there](ftp://example.com/x).");
  ASSERT_EQ(rig.view.shownState(), State::response);
  QLabel* answer = nullptr;
  for (QLabel* label : rig.view.findChildren<QLabel*>()) {
    if (label->accessibleName() == "Answer") answer = label;
  }
  ASSERT_NE(answer, nullptr);
  EXPECT_FALSE(answer->openExternalLinks());
  EXPECT_EQ(answer->textFormat(), Qt::RichText);
  EXPECT_TRUE(rig.opened.isEmpty());
  // With automatic opening off, a click only emits this signal, so emitting it by hand does the
  // same. The https link is passed on and the file link is dropped, which leaves one entry in
  // opened.
  emit answer->linkActivated("https://example.com/page");
  emit answer->linkActivated("file:///etc/passwd");
  EXPECT_EQ(rig.opened, QList<QUrl>{QUrl("https://example.com/page")});
}

TEST(ContextBubbleViewThreadTest, TheThreadShowsQuestionsAndAnswersAndCopiesTheLastAnswer) {
  ChatPanelRig rig;
  rig.converse("first question", "first answer");
  rig.converse("second question", "second answer");
  const QStringList texts = labelTexts(rig.view);
  for (const char* text :
       {"You", "Wendril", "first question", "second question", "Clear context", "Save as note", "Copy last response"}) {
    EXPECT_TRUE(texts.contains(text)) << text;
  }
  buttonNamed(rig.view, "Copy last response")->click();
  EXPECT_EQ(rig.copied, QStringList{"second answer"});
}

TEST(ContextBubbleViewThreadTest, ClearContextEmptiesTheThreadAndHidesThePanel) {
  ChatPanelRig rig;
  rig.converse("q", "a");
  const int minimizes = rig.minimizes;
  buttonNamed(rig.view, "Clear context")->click();
  rig.settle();
  EXPECT_TRUE(rig.session.messages().isEmpty());
  EXPECT_EQ(rig.view.shownState(), State::empty);
  EXPECT_GT(rig.minimizes, minimizes);
}

TEST(ContextBubbleViewThreadTest, ANewMessageWhileTheThreadIsShownScrollsToTheEnd) {
  ChatPanelRig rig;
  rig.view.show();
  for (int i = 0; i < 6; ++i) rig.converse(QString("question %1 ").arg(i).repeated(8), QString("answer ").repeated(60));
  QScrollArea* area = rig.view.transcript();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->height(), ContextBubbleView::transcriptMaxHeight);
  // Shown anew (after the thinking state), the thread starts at its top.
  EXPECT_EQ(area->verticalScrollBar()->value(), 0);
  // Without a backend the send has no reply to wait for, so the thread stays on screen and grows,
  // where converse passes through the thinking state and shows it anew.
  rig.session.backendProvider = [] { return std::shared_ptr<FennowChatBackend>(); };
  rig.session.send("no backend", std::nullopt);
  rig.settle();
  // Fetched again because the update may have put a new scroll area in place of the old one.
  area = rig.view.transcript();
  ASSERT_NE(area, nullptr);
  auto* animation = area->findChild<QVariantAnimation*>();
  ASSERT_NE(animation, nullptr);
  // The target of the animation is compared rather than the scroll position, which need not have
  // arrived yet. The check after it keeps this from passing with a maximum of 0, when there is
  // nothing to scroll.
  EXPECT_EQ(animation->endValue().toInt(), area->verticalScrollBar()->maximum());
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
}

}  // namespace
