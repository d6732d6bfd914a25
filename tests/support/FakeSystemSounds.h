#pragma once

#include <QSet>
#include <QStringList>
#include <memory>

#include "platform/SystemSounds.h"

namespace wendril::test {

// A sound theme with the names a test gives it; every play and stop is written to `calls` as
// "play <name>" or "stop <name>".
class FakeSystemSounds final : public SystemSounds {
 public:
  explicit FakeSystemSounds(QSet<QString> available) : available(std::move(available)) {}

  std::shared_ptr<SystemSound> named(const QString& name) override {
    looked.append(name);
    if (!available.contains(name)) return nullptr;
    return std::make_shared<Sound>(name, calls);
  }

  QSet<QString> available;
  QStringList looked;
  std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();

 private:
  class Sound final : public SystemSound {
   public:
    Sound(QString name, std::shared_ptr<QStringList> calls) : name(std::move(name)), calls(std::move(calls)) {}
    void play() override { calls->append(QStringLiteral("play ") + name); }
    void stop() override { calls->append(QStringLiteral("stop ") + name); }

   private:
    QString name;
    std::shared_ptr<QStringList> calls;
  };
};

}  // namespace wendril::test
