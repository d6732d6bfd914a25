#include <gtest/gtest.h>

#include <QProcess>

#include "history/CopyHistoryStore.h"
#include "platform/linux/QtPasteboard.h"
#include "support/Await.h"
#include "support/ScopedDataDir.h"

using namespace wendril;

namespace {

// Another process owns the clipboard with the given formats until the test ends.
class ClipboardOwner {
 public:
  explicit ClipboardOwner(const QStringList& formats) {
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(CLIPBOARD_OWNER), formats);
    ready = process.waitForStarted(10000) && process.waitForReadyRead(20000) &&
            process.readLine().trimmed() == QByteArray("ready");
  }
  ~ClipboardOwner() {
    process.closeWriteChannel();
    if (!process.waitForFinished(5000)) {
      process.kill();
      process.waitForFinished();
    }
  }
  bool ready = false;

 private:
  QProcess process;
};

class CopyHistoryX11Test : public testing::Test {
 protected:
  // Waits for the change notice and until this process sees the other owner's text (an earlier
  // owner's exit may be announced first), then takes one look: "within one poll".
  void pollOnceWhenClipboardHolds(const QByteArray& text) {
    ASSERT_TRUE(wendril::test::spinUntil([&] {
      return pasteboard.changeCount() != store.clipboardChangeCount && pasteboard.itemCount() > 0 &&
             pasteboard.data(0, QStringLiteral("text/plain")) == text;
    })) << "the clipboard never showed "
        << text.constData();
    store.checkPasteboard();
  }

  wendril::test::ScopedDataDir dataDir;
  QtPasteboard pasteboard;
  CopyHistoryStore store{pasteboard};
};

TEST_F(CopyHistoryX11Test, TextCopiedByAnotherProcessIsFoundWithinOnePoll) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
  ASSERT_TRUE(xclip.waitForStarted(10000)) << "xclip is needed";
  xclip.write("copied in xclip \n");
  xclip.closeWriteChannel();
  ASSERT_TRUE(xclip.waitForFinished(10000));

  pollOnceWhenClipboardHolds("copied in xclip \n");
  ASSERT_EQ(store.entries().size(), 1);
  EXPECT_EQ(store.entries().first().text, "copied in xclip");
  EXPECT_EQ(store.entries().first().type, CopyHistoryEntryType::clipboard);
}

TEST_F(CopyHistoryX11Test, ACopyMarkedSecretIsNotRecorded) {
  {
    ClipboardOwner owner({QStringLiteral("text/plain=ordinary words")});
    ASSERT_TRUE(owner.ready);
    pollOnceWhenClipboardHolds("ordinary words");
  }
  ASSERT_EQ(store.entries().size(), 1);

  ClipboardOwner secret(
      {QStringLiteral("text/plain=correct horse battery staple"), QStringLiteral("x-kde-passwordManagerHint=secret")});
  ASSERT_TRUE(secret.ready);
  pollOnceWhenClipboardHolds("correct horse battery staple");
  EXPECT_TRUE(pasteboard.types(0).contains("x-kde-passwordManagerHint"));
  ASSERT_EQ(store.entries().size(), 1);
  EXPECT_EQ(store.entries().first().text, "ordinary words");
}

TEST_F(CopyHistoryX11Test, FilesCopiedByAnotherProcessBecomeOneFileEntry) {
  ClipboardOwner owner({QStringLiteral("text/uri-list=file:///tmp/one.txt\r\nfile:///tmp/two%20words.txt\r\n"),
                        QStringLiteral("text/plain=one.txt two words.txt")});
  ASSERT_TRUE(owner.ready);
  pollOnceWhenClipboardHolds("one.txt two words.txt");
  ASSERT_EQ(store.entries().size(), 1);
  EXPECT_EQ(store.entries().first().type, CopyHistoryEntryType::file);
  EXPECT_EQ(store.entries().first().text, "/tmp/one.txt\n/tmp/two words.txt");
}

}  // namespace
