#pragma once

#include <QList>
#include <QObject>

#include "cleanup/QAEvent.h"

namespace wendril {

// The observable record of one meeting Q&A answer.
class QATranscript final : public QObject {
  Q_OBJECT

 public:
  explicit QATranscript(QObject* parent = nullptr) : QObject(parent) {}

  const QList<QAEvent>& events() const { return eventList; }
  void setEvents(QList<QAEvent> events) {
    eventList = std::move(events);
    emit eventsChanged();
  }

 signals:
  void eventsChanged();

 private:
  QList<QAEvent> eventList;
};

}  // namespace wendril
