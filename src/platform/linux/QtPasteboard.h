#pragma once

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QObject>
#include <QPointer>

#include "platform/Pasteboard.h"

typedef struct _XDisplay Display;

namespace wendril {

// The CLIPBOARD selection through QClipboard: one item holding every format the owner
// offers (MIME types only, not X's own targets), written back byte for byte. Knows when
// and by which process the data it wrote is read: reads of another client arrive as
// selection requests, whose requestor the X-Resource extension names. With `mode`
// QClipboard::Selection, the same for the primary selection. Main thread only.
class QtPasteboard final : public QObject, public Pasteboard, public QAbstractNativeEventFilter {
 public:
  explicit QtPasteboard(QObject* parent = nullptr, QClipboard::Mode mode = QClipboard::Clipboard);
  ~QtPasteboard() override;

  int itemCount() override;
  QStringList types(int item) override;
  std::optional<QByteArray> data(int item, const QString& type) override;
  bool writeString(const QString& text) override;
  bool writeItems(const QList<PasteboardItem>& items) override;
  qint64 changeCount() override;
  void setDataReadHandler(std::function<void(qint32 readerProcessID)> handler) override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  // How long another owner may take to say what it holds before its contents count as unreadable
  // (a hung owner would otherwise hold the main thread for Qt's five seconds per format).
  int ownerProbeTimeoutMs = 500;

 private:
  class WrittenData;
  friend class WrittenData;

  bool install(WrittenData* data);
  bool ownerAnswers();
  void noteRead();

  QClipboard* clipboard;
  const QClipboard::Mode mode;
  Display* display = nullptr;
  unsigned long probeWindow = 0;
  unsigned long clipboardAtom = 0;  // the selection this pasteboard is
  qint64 count = 0;
  std::function<void(qint32)> readHandler;
  std::optional<qint32> requestorProcessID;  // of the selection request being served
  bool readingOurselves = false;
};

}  // namespace wendril
