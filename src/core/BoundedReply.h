#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkReply;

namespace wendril {

// Holds one network reply to an overall deadline and a cap on its body. Qt's own transfer
// time-out starts again with every byte, and Qt keeps a body of any size, so both are checked
// here as the reply arrives and the reply is aborted at once when one is passed. Make it right
// after sending the request and before anything else connects to the reply: it reads every piece
// of the body as it comes, and it is owned by the reply.
class BoundedReply final : public QObject {
 public:
  struct Limits {
    // From now to the reply's end; none means no overall deadline.
    std::optional<std::chrono::milliseconds> deadline;
    // Bytes of the final reply's body, announced or received; none means no cap.
    std::optional<qint64> maxBodyBytes;
  };
  // Why the reply was stopped before its end.
  enum class Stop { none, deadlinePassed, bodyTooLarge };
  // The most the network thread reads ahead of this: far past any redirect's body, small next to
  // what the kernel's socket buffers hold.
  static constexpr qint64 readBufferBytes = 4 << 20;

  // With `sink`, each piece of the body is handed on as it arrives instead of being kept here.
  BoundedReply(QNetworkReply* reply, Limits limits, std::function<void(const QByteArray&)> sink = {});

  Stop stop() const { return stopped; }
  // The body so far, when there is no sink; empty after a stop.
  const QByteArray& body() const { return kept; }
  qint64 receivedBytes() const { return received; }
  // The most bytes that waited in the reply at once: what the body cost in memory here, whatever
  // came over the connection.
  qint64 largestWait() const { return largestPiece; }

 private:
  void checkAnnouncedLength();
  void take();
  void halt(Stop why);

  QNetworkReply* reply;
  std::optional<qint64> maxBodyBytes;
  std::function<void(const QByteArray&)> sink;
  QTimer deadline;
  QByteArray kept;
  qint64 received = 0;
  qint64 largestPiece = 0;
  Stop stopped = Stop::none;
};

}  // namespace wendril
