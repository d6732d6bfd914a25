#pragma once

#include <QByteArray>
#include <QObject>
#include <chrono>
#include <memory>
#include <vector>

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace wendril {

// Answers a selection request piece by piece (INCR), over a connection of its own: Qt sends
// pieces as large as one request can carry, more than some readers take at once (xsel takes 4 MB
// of a property and waits for the rest forever), and types them as the target, which xsel refuses
// for UTF8_STRING and then asks again for STRING on the same window. A request anew on a window
// and property under way ends the transfer there. Main thread only.
class X11IncrementalSender final : public QObject {
 public:
  explicit X11IncrementalSender(QObject* parent = nullptr);
  ~X11IncrementalSender() override;

  // The size of each piece; an answer no longer than one is not this sender's to give.
  qsizetype pieceBytes = 1024 * 1024;
  // How long a requestor may take to ask for the next piece before its transfer is dropped.
  std::chrono::milliseconds abandonAfter{5000};

  // Starts sending `data`, typed `type`, into `property` of `requestor`, and tells the requestor
  // (a SelectionNotify for `selection` and `target` at `time`); false when that failed (no X
  // server, or the requestor's window is gone).
  bool send(unsigned long requestor, unsigned long selection, unsigned long target, unsigned long property,
            unsigned long type, const QByteArray& data, unsigned long time);
  // Transfers under way.
  size_t transfersUnderWay() const { return transfers.size(); }

 private:
  struct Transfer {
    unsigned long requestor = 0;
    unsigned long property = 0;
    unsigned long type = 0;
    QByteArray data;
    qsizetype sent = 0;
    std::chrono::steady_clock::time_point lastAsked;
  };
  bool open();
  // Handles what the server told so far: each deletion of a transfer's property asks for the next piece.
  void processEvents();
  void sendNextPiece(Transfer& transfer);
  void dropAbandoned();
  void forget(std::vector<Transfer>::iterator transfer);

  Display* display = nullptr;
  unsigned long incrAtom = 0;
  std::unique_ptr<QSocketNotifier> notifier;
  std::vector<Transfer> transfers;
};

}  // namespace wendril
