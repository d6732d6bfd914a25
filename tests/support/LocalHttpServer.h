#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace httplib {
class Server;
}

namespace wendril::test {

// An HTTP server on 127.0.0.1 (a free port) for tests of network clients. It answers GET and
// POST requests for the paths a test registers, and 404 for any other.
class LocalHttpServer {
 public:
  struct Response {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    QList<QPair<QByteArray, QByteArray>> headers;
    // Waits this long before answering; the wait ends early when the server stops.
    std::chrono::milliseconds delay{0};
    // Announces the whole body but sends only this many bytes, then drops the connection.
    std::optional<qsizetype> cutAfter;
    // When not empty, sent instead of `body` one piece at a time with chunked transfer encoding.
    QList<QByteArray> chunks;
    // With `chunks`: the piece at this position waits for releaseHeldStreams() or the server's stop.
    std::optional<qsizetype> holdBefore;
    // With `chunks`: the wait before each piece after the first, as a server that trickles its
    // reply; the wait ends early when the server stops.
    std::chrono::milliseconds chunkInterval{0};
    // When set, sends a body with no length (chunked) that goes on until the client goes, or until
    // this many bytes or `endlessFor` have passed; what was sent is counted (streamedBytes()).
    std::optional<qint64> endlessUpTo;
    std::chrono::milliseconds endlessFor{10000};
  };

  // One request as it arrived.
  struct ReceivedRequest {
    QByteArray method;
    QString path;
    // Path and query as sent, still percent-encoded.
    QString target;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Empty for a multipart form, whose parts are in formFiles.
    QByteArray body;
    struct FormFile {
      QByteArray field;
      QString fileName;
      QByteArray contentType;
      QByteArray content;
    };
    QList<FormFile> formFiles;

    // The first header of that name (any case), or empty.
    QByteArray header(const QByteArray& name) const;
  };

  // A client that takes nothing for `writeTimeout` is given up on (an endless body then ends as
  // left by the client).
  explicit LocalHttpServer(std::chrono::milliseconds writeTimeout = std::chrono::seconds(5));
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // "http://127.0.0.1:<port>", without a trailing slash.
  QString baseUrl() const;
  int port() const { return boundPort; }

  // Answers GET and POST `path` (without the query) with `response`, replacing an earlier one.
  void serve(const QString& path, Response response);
  // Answers successive requests for `path` with successive responses; the last one answers
  // every request after it. Takes precedence over serve().
  void serveInTurn(const QString& path, QList<Response> turns);
  void serveJson(const QString& path, const QByteArray& json);
  void redirect(const QString& path, const QString& location, int status = 302);

  // Path and query of every request so far, in arrival order.
  QStringList requestedTargets() const;
  int requestCount(const QString& path) const;
  // Every request so far, in arrival order.
  QList<ReceivedRequest> receivedRequests() const;
  // Lets every streamed response waiting at its `holdBefore` go on.
  void releaseHeldStreams();
  // How many chunked responses have been sent to their end or given up on a gone client.
  int endedStreamCount() const;
  // Bytes of endless bodies handed to the socket so far, and how many of them ended because the
  // client went (rather than at their bound).
  qint64 streamedBytes() const;
  int endlessStreamsLeftByClient() const;

  // The most one loopback connection's socket buffers hold on this machine, the receiving and the
  // sending side together, as the kernel may grow each to its maximum (net.ipv4.tcp_rmem and
  // tcp_wmem, or twice net.core's when a side sets its size): a stalled client lets the server
  // write this much on top of what the client itself read. Machines differ: Debian's default
  // receive maximum is 6 MiB, others allow 32 MiB.
  static qint64 socketBufferBytes();

 private:
  std::unique_ptr<httplib::Server> server;
  std::thread worker;
  int boundPort = 0;

  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::map<QString, Response> responses;
  std::map<QString, std::deque<Response>> inTurn;
  QStringList targets;
  QStringList paths;
  QList<ReceivedRequest> receivedLog;
  bool released = false;
  int endedStreams = 0;
  qint64 endlessBytes = 0;
  int endlessLeft = 0;
};

}  // namespace wendril::test
