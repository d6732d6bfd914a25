/*
 * Serves scripted HTTP replies from a worker thread and records what arrives. One handler takes
 * GET and POST alike: it logs the request, picks a response by path, waits out its delay, then
 * sends an endless body, chunks, a cut body or a plain one, the first of these that is set. The
 * mutex guards the scripts, logs, counters and flags, while the condition variable `stopped` wakes
 * waiting handlers both for shutdown and for releaseHeldStreams().
 */
#include "support/LocalHttpServer.h"

#include <httplib.h>

#include <QFile>
#include <algorithm>

namespace wendril::test {

LocalHttpServer::LocalHttpServer(std::chrono::milliseconds writeTimeout) : server(std::make_unique<httplib::Server>()) {
  // One request per connection, so stopping never waits on an idle kept-alive connection.
  server->set_keep_alive_max_count(1);
  server->set_write_timeout(std::chrono::duration_cast<std::chrono::microseconds>(writeTimeout));
  const auto handler = [this](const httplib::Request& request, httplib::Response& reply) {
    const QString path = QString::fromStdString(request.path);
    Response response;
    bool known = false;
    {
      // Requests are logged before they are answered, so a delayed request or one that gets a 404
      // is already counted. The lock is a unique_lock because the delay below has to give it up
      // while waiting.
      std::unique_lock lock(mutex);
      targets.append(QString::fromStdString(request.target));
      paths.append(path);
      ReceivedRequest received{QByteArray::fromStdString(request.method), path,
                               QString::fromStdString(request.target),    {},
                               QByteArray::fromStdString(request.body),   {}};
      for (const auto& [name, value] : request.headers) {
        received.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
      }
      for (const auto& [field, file] : request.files) {
        received.formFiles.append({QByteArray::fromStdString(field), QString::fromStdString(file.filename),
                                   QByteArray::fromStdString(file.content_type),
                                   QByteArray::fromStdString(file.content)});
      }
      receivedLog.append(std::move(received));
      auto found = responses.find(path);
      if (auto turns = inTurn.find(path); turns != inTurn.end() && !turns->second.empty()) {
        response = turns->second.front();
        // The last response stays in the queue. With turns A and B, the requests get A, B, B and
        // so on. An empty queue falls through to what serve() registered.
        if (turns->second.size() > 1) turns->second.pop_front();
        known = true;
      } else if (found != responses.end()) {
        response = found->second;
        known = true;
      }
      if (known && response.delay.count() > 0) {
        stopped.wait_for(lock, response.delay, [this] { return stopping; });
        if (stopping) return;
      }
    }
    if (!known) {
      reply.status = 404;
      reply.set_header("X-Error-Code", "EntryNotFound");
      reply.set_content("Entry not found", "text/plain");
      return;
    }
    reply.status = response.status;
    for (const auto& [name, value] : response.headers) reply.set_header(name.toStdString(), value.toStdString());
    const std::string contentType = response.contentType.toStdString();
    if (response.endlessUpTo) {
      reply.set_chunked_content_provider(
          contentType,
          [this, upTo = *response.endlessUpTo, until = std::chrono::steady_clock::now() + response.endlessFor](
              size_t, httplib::DataSink& sink) {
            const std::string piece(64 << 10, 'x');
            // The bound is checked between pieces of 65536 bytes, so the total can pass it: with a
            // bound of 100000 two pieces go out, 131072 bytes.
            for (qint64 sent = 0; sent < upTo && std::chrono::steady_clock::now() < until;) {
              {
                std::lock_guard lock(mutex);
                // Without this check a server being destroyed would have to wait until the stream
                // reached its bound or its client left.
                if (stopping) break;
              }
              if (!sink.is_writable() || !sink.write(piece.data(), piece.size())) {
                std::lock_guard lock(mutex);
                ++endlessLeft;
                return false;
              }
              sent += qint64(piece.size());
              std::lock_guard lock(mutex);
              endlessBytes += qint64(piece.size());
            }
            sink.done();
            return true;
          },
          [this](bool) {
            std::lock_guard lock(mutex);
            ++endedStreams;
          });
      return;
    }
    if (!response.chunks.isEmpty()) {
      reply.set_chunked_content_provider(
          contentType,
          [this, chunks = response.chunks, hold = response.holdBefore, interval = response.chunkInterval](
              size_t, httplib::DataSink& sink) {
            for (qsizetype at = 0; at < chunks.size(); ++at) {
              // With `holdBefore` 2, pieces 0 and 1 go out and piece 2 waits. `released` is not
              // set back, so streams that start after a release do not wait here at all.
              if (hold && at == *hold) {
                std::unique_lock lock(mutex);
                stopped.wait(lock, [this] { return stopping || released; });
                if (stopping) break;
              }
              if (at > 0 && interval.count() > 0) {
                std::unique_lock lock(mutex);
                // A release also wakes this wait, but the predicate looks at `stopping` alone, so
                // the interval still runs its full length.
                if (stopped.wait_for(lock, interval, [this] { return stopping; })) break;
              }
              if (!sink.write(chunks.at(at).constData(), static_cast<size_t>(chunks.at(at).size()))) return false;
            }
            sink.done();
            return true;
          },
          [this](bool) {
            std::lock_guard lock(mutex);
            ++endedStreams;
          });
      return;
    }
    if (!response.cutAfter) {
      reply.set_content(response.body.toStdString(), contentType);
      return;
    }
    // Shared with the provider, which runs after the handler has returned and its local `response`
    // is gone.
    const auto body = std::make_shared<std::string>(response.body.toStdString());
    // For a body of 100 bytes and `cutAfter` 40, the reply announces 100, sends 40, and the next
    // call at offset 40 drops the connection. A cut beyond the body sends it whole.
    const size_t cut = std::min<size_t>(static_cast<size_t>(*response.cutAfter), body->size());
    reply.set_content_provider(body->size(), contentType,
                               [body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset >= cut) return false;  // drops the connection
                                 sink.write(body->data() + offset, std::min(length, cut - offset));
                                 return true;
                               });
  };
  // The pattern matches any path and the handler does the lookup, so tests can register paths
  // while the server is running.
  server->Get(R"(.*)", handler);
  server->Post(R"(.*)", handler);
  // Binding happens before the worker starts, so the port is known once the constructor returns.
  // After a failed bind it is not positive, and the wait below is skipped.
  boundPort = server->bind_to_any_port("127.0.0.1");
  worker = std::thread([this] { server->listen_after_bind(); });
  // A stop before the server runs is lost and leaves the worker listening for ever.
  while (boundPort > 0 && !server->is_running()) std::this_thread::yield();
}

LocalHttpServer::~LocalHttpServer() {
  {
    // The flag is set under the mutex so that a handler about to wait cannot miss it. It has to
    // come before the join, which would otherwise last as long as the handlers' delays and holds.
    std::lock_guard lock(mutex);
    stopping = true;
  }
  stopped.notify_all();
  server->stop();
  if (worker.joinable()) worker.join();
}

QString LocalHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(boundPort); }

void LocalHttpServer::serve(const QString& path, Response response) {
  // A request already being answered keeps its own copy of the earlier response.
  std::lock_guard lock(mutex);
  responses[path] = std::move(response);
}

void LocalHttpServer::serveInTurn(const QString& path, QList<Response> turns) {
  std::lock_guard lock(mutex);
  inTurn[path] = std::deque<Response>(turns.begin(), turns.end());
}

void LocalHttpServer::serveJson(const QString& path, const QByteArray& json) {
  Response response;
  response.body = json;
  response.contentType = "application/json";
  serve(path, std::move(response));
}

void LocalHttpServer::redirect(const QString& path, const QString& location, int status) {
  Response response;
  response.status = status;
  response.headers.append({"Location", location.toUtf8()});
  serve(path, std::move(response));
}

QStringList LocalHttpServer::requestedTargets() const {
  std::lock_guard lock(mutex);
  return targets;
}

QList<LocalHttpServer::ReceivedRequest> LocalHttpServer::receivedRequests() const {
  std::lock_guard lock(mutex);
  return receivedLog;
}

QByteArray LocalHttpServer::ReceivedRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

int LocalHttpServer::requestCount(const QString& path) const {
  std::lock_guard lock(mutex);
  // Compares paths without their query, so "/a?x=1" and "/a?x=2" both count for "/a".
  return static_cast<int>(paths.count(path));
}

void LocalHttpServer::releaseHeldStreams() {
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  stopped.notify_all();
}

int LocalHttpServer::endedStreamCount() const {
  std::lock_guard lock(mutex);
  return endedStreams;
}

qint64 LocalHttpServer::streamedBytes() const {
  std::lock_guard lock(mutex);
  return endlessBytes;
}

qint64 LocalHttpServer::socketBufferBytes() {
  // The third of a tcp_[rw]mem triple, or a single value; 0 when it cannot be read.
  const auto largest = [](const char* path) -> qint64 {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    // simplified() turns the tabs between the numbers into single spaces: "4096 131072 6291456"
    // gives 6291456. Empty content leaves one empty field, which reads as 0.
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.last().toLongLong();
  };
  // Linux doubles the buffer size a program asks for, hence the factor 2. With a tcp_rmem maximum
  // of 6291456 and an rmem_max of 212992, the larger of 6291456 and 425984 is taken.
  const qint64 receive = std::max(largest("/proc/sys/net/ipv4/tcp_rmem"), 2 * largest("/proc/sys/net/core/rmem_max"));
  const qint64 send = std::max(largest("/proc/sys/net/ipv4/tcp_wmem"), 2 * largest("/proc/sys/net/core/wmem_max"));
  return receive + send;
}

int LocalHttpServer::endlessStreamsLeftByClient() const {
  std::lock_guard lock(mutex);
  return endlessLeft;
}

}  // namespace wendril::test
