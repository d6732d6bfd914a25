#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace wendril {

// A phrase the recogniser tends to produce and the phrase that was meant. Texts compare
// as canonically equivalent Unicode (a precomposed letter equals its decomposed form),
// otherwise exactly and case-sensitively.
struct MisheardReplacement {
  QString wrong;
  QString right;

  bool operator==(const MisheardReplacement& other) const;

  QJsonObject toJson() const;
  // Nothing unless both keys hold strings.
  static std::optional<MisheardReplacement> fromJson(const QJsonObject& object);
};

size_t qHash(const MisheardReplacement& replacement, size_t seed = 0);

// Equality of two texts as the correction hints define it: canonical equivalence.
bool canonicallyEqual(const QString& a, const QString& b);
// The form that canonically equivalent texts share (NFC), for hashing and sets.
QString canonicalForm(const QString& text);

}  // namespace wendril
