/*
 * Builds, stores, reads and names key chords. Both `make` overloads and `decode` reject an empty
 * key set before they reach the private constructor, which is what keeps a chord non-empty.
 * `encode` and `decode` are inverses: key order is lost in the set but does not matter to
 * equality, while `displayName` sorts a copy for people to read.
 */
#include "input/KeyChord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace wendril {

std::optional<KeyChord> KeyChord::make(KeySet keys) {
  if (keys.isEmpty()) return std::nullopt;
  return KeyChord(std::move(keys));
}

std::optional<KeyChord> KeyChord::make(std::initializer_list<std::uint16_t> keyCodes) {
  KeySet keys;
  // Repeated codes collapse in the set, so {54, 54} makes a chord of one key.
  for (std::uint16_t code : keyCodes) keys.insert(PhysicalKey{code});
  return make(std::move(keys));
}

QByteArray KeyChord::encode() const {
  // Readers take the keys in any order; sorting only keeps the stored bytes stable.
  QList<std::uint16_t> codes;
  for (const PhysicalKey& key : keySet) codes.append(key.keyCode);
  std::sort(codes.begin(), codes.end());
  QJsonArray array;
  for (std::uint16_t code : codes) array.append(QJsonObject{{QStringLiteral("keyCode"), int(code)}});
  return QJsonDocument(QJsonObject{{QStringLiteral("keys"), array}}).toJson(QJsonDocument::Compact);
}

namespace {

std::optional<KeyChord> fail(QString* error, const QString& why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

// Stops at the first problem and reports that one; `error` is left untouched on success. Fields
// other than "keys" and "keyCode" are ignored.
std::optional<KeyChord> KeyChord::decode(const QByteArray& json, QString* error) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    return fail(error, QStringLiteral("The given data was not valid JSON."));
  }
  if (!document.isObject()) return fail(error, QStringLiteral("Expected to decode an object."));
  const QJsonObject object = document.object();
  if (!object.contains(QStringLiteral("keys"))) {
    return fail(error, QStringLiteral("No value associated with key \"keys\"."));
  }
  const QJsonValue keysValue = object.value(QStringLiteral("keys"));
  if (!keysValue.isArray()) return fail(error, QStringLiteral("Expected an array for \"keys\"."));
  KeySet keys;
  for (const QJsonValue& element : keysValue.toArray()) {
    if (!element.isObject()) return fail(error, QStringLiteral("Expected an object in \"keys\"."));
    const QJsonObject keyObject = element.toObject();
    if (!keyObject.contains(QStringLiteral("keyCode"))) {
      return fail(error, QStringLiteral("No value associated with key \"keyCode\"."));
    }
    const QJsonValue code = keyObject.value(QStringLiteral("keyCode"));
    // A value that is not a number becomes -1 here. The checks below refuse fractions and values
    // outside the 16-bit range before the cast, which would otherwise change them: 54.5 and 65536
    // fail, 65535 passes.
    const double number = code.toDouble(-1);
    if (!code.isDouble() || number != std::floor(number) || number < 0 || number > 65535) {
      return fail(error, QStringLiteral("\"keyCode\" is not a 16-bit unsigned integer."));
    }
    keys.insert(PhysicalKey{static_cast<std::uint16_t>(number)});
  }
  // An empty array is well-formed JSON and passes the loop, so it has to be refused here.
  if (keys.isEmpty()) return fail(error, QStringLiteral("Key chords cannot be empty."));
  return KeyChord(std::move(keys));
}

QString KeyChord::displayName() const {
  QList<PhysicalKey> ordered(keySet.begin(), keySet.end());
  // A set iterates in no fixed order, so without the sort the same chord could be shown
  // differently each time.
  std::sort(ordered.begin(), ordered.end(), PhysicalKey::displayOrder);
  QStringList names;
  for (const PhysicalKey& key : ordered) names.append(key.displayName());
  return names.join(QStringLiteral(" + "));
}

}  // namespace wendril
