// What showing a chat answer costs the main thread, by the answer's size: from the reply
// arriving to the panel laid out and painted once. The panel shows a bounded part of any
// answer, so a 1 MB reply (what the network client lets through) and a 50 MB one should cost
// about what an answer at the bound costs. Offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "BenchQuiet.h"
#include "assistant/ContextBubbleView.h"
#include "assistant/FennowChatBackend.h"
#include "assistant/FennowChatSession.h"

using namespace wendril;

namespace {

// Answers every prompt at once with the text it holds.
class InstantBackend final : public FennowChatBackend {
 public:
  QCoro::Task<std::optional<FennowChatBackendError>> ask(QString, std::optional<QString>,
                                                         std::function<void(const QString&)> onChunk) override {
    onChunk(answer);
    co_return std::nullopt;
  }
  QString answer;
};

// Prose with some Markdown, `length` characters long.
QString answerOf(qsizetype length) {
  const QString sentence =
      QStringLiteral("The **quarterly** numbers rose by `12 %` since the last report, see [it](https://e.com). ");
  QString text;
  text.reserve(length + sentence.size());
  while (text.size() < length) text += sentence;
  text.truncate(length);
  return text;
}

void BM_ShowAnswer(benchmark::State& state) {
  auto backend = std::make_shared<InstantBackend>();
  backend->answer = answerOf(state.range(0));
  FennowChatSession session([](std::vector<float>) { return QtFuture::makeReadyFuture(std::optional<QString>()); },
                            [backend] { return backend; });
  ContextBubbleView view(session);
  view.show();
  QImage canvas(ContextBubbleView::bubbleWidth, 800, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    session.resetContextReview();
    QCoreApplication::processEvents();
    auto sent = session.send(QStringLiteral("tell me"), std::nullopt);
    QCoreApplication::processEvents();
    QPainter painter(&canvas);
    view.render(&painter);
  }
  state.counters["chars"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ShowAnswer)
    ->Arg(500)
    ->Arg(ContextBubbleView::shownMessageLength)
    ->Arg(1024 * 1024)
    ->Arg(50 * 1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bench::silencePlatformNoise();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
