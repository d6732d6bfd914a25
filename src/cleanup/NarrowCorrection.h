#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace wendril {

// What learning makes of a field's text before and after the user's edits: one narrow
// replacement (at most two words a side) of words that came from the pasted text, or nothing.
// Texts compare as canonically equivalent Unicode throughout.

// The pieces between white-space characters, empty pieces dropped; punctuation stays on its word.
QStringList wordsOf(const QString& text);

// The (wrong, right) phrases the user's edit replaced, or nothing when the edit is not one
// narrow replacement inside the pasted text.
std::optional<std::pair<QString, QString>> inferNarrowCorrection(const QString& before, const QString& after,
                                                                 const QString& pasted);

// Equal once everything but letters, marks and digits is a space and case is ignored.
bool normalizedWordsEqual(const QString& x, const QString& y);

// Whether the needle's words appear as consecutive words of the haystack, ignoring case.
bool containsWordRun(const QString& needle, const QString& haystack);

// Equality ignoring case, for whole texts or words.
bool caseInsensitivelyEqual(const QString& a, const QString& b);

}  // namespace wendril
