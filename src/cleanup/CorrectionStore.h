#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "cleanup/MisheardReplacement.h"

namespace wendril {

class SettingsStore;

// The user's correction hints: terms to keep exactly as written and pairs of a misheard
// phrase and the phrase meant. Only the two drafts (as typed, one entry per line) are
// stored; the lists are always parsed from them. Main thread only.
class CorrectionStore : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList preferredTranscriptions READ preferredTranscriptions WRITE setPreferredTranscriptions NOTIFY
                 preferredTranscriptionsChanged)
  Q_PROPERTY(QString preferredTranscriptionsDraft READ preferredTranscriptionsDraft WRITE
                 setPreferredTranscriptionsDraft NOTIFY preferredTranscriptionsDraftChanged)
  Q_PROPERTY(QString commonlyMisheardDraft READ commonlyMisheardDraft WRITE setCommonlyMisheardDraft NOTIFY
                 commonlyMisheardDraftChanged)

 public:
  static inline const QString preferredTranscriptionsDraftKey = QStringLiteral("preferredTranscriptionsDraft");
  static inline const QString commonlyMisheardDraftKey = QStringLiteral("commonlyMisheardDraft");

  // Reads both drafts (missing as empty) and parses them; writes nothing.
  explicit CorrectionStore(SettingsStore& defaults, QObject* parent = nullptr);

  // One term per line, trimmed, empty lines and repeats dropped, in order.
  static QStringList parsePreferredTranscriptions(const QString& text);
  // One "wrong -> right" pair per line; lines that do not split into exactly two
  // non-empty sides are ignored; repeated pairs dropped.
  static QList<MisheardReplacement> parseMisheardReplacements(const QString& text);

  const QStringList& preferredTranscriptions() const { return preferredTranscriptionsList; }
  const QList<MisheardReplacement>& commonlyMisheard() const { return commonlyMisheardList; }
  const QString& preferredTranscriptionsDraft() const { return preferredDraft; }
  const QString& commonlyMisheardDraft() const { return misheardDraft; }

  // Plain setters: each changes its own property only.
  void setPreferredTranscriptions(const QStringList& list);
  void setCommonlyMisheard(const QList<MisheardReplacement>& list);
  void setPreferredTranscriptionsDraft(const QString& draft);
  void setCommonlyMisheardDraft(const QString& draft);

  // Write the current draft to its settings key.
  void savePreferredTranscriptionsDraft();
  void saveCommonlyMisheardDraft();

  // What the settings editor does on every edit: new draft, its parse, saved.
  void editPreferredTranscriptionsDraft(const QString& draft);
  void editCommonlyMisheardDraft(const QString& draft);

  // Appends "wrong -> right" as a new last line of the replacements draft, unless a text
  // is empty or the pair is already listed.
  void addLearnedReplacement(const QString& wrong, const QString& right);

 signals:
  void preferredTranscriptionsChanged();
  void commonlyMisheardChanged();
  void preferredTranscriptionsDraftChanged();
  void commonlyMisheardDraftChanged();

 private:
  SettingsStore& defaults;
  QStringList preferredTranscriptionsList;
  QList<MisheardReplacement> commonlyMisheardList;
  QString preferredDraft;
  QString misheardDraft;
};

}  // namespace wendril
