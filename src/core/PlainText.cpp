#include "core/PlainText.h"

namespace wendril {

namespace {

constexpr char16_t escape = 0x1b;
constexpr char16_t bell = 0x07;
constexpr char16_t stringTerminator = 0x9c;

bool dropped(char16_t c) {
  if (c == u'\t' || c == u'\n') return false;
  // C0, DEL and C1.
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  // Embeddings, overrides and isolates; a byte-order mark is no part of the words either.
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// Where a control string (OSC, DCS, SOS, PM, APC) whose body starts at `from` ends, past its
// terminator; -1 when it has none, and only its introducer goes.
qsizetype controlStringEnd(const QString& text, qsizetype from) {
  for (qsizetype i = from; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    if (c == bell || c == stringTerminator) return i + 1;
    if (c == escape && i + 1 < text.size() && text.at(i + 1) == u'\\') return i + 2;
  }
  return -1;
}

// Past a CSI sequence whose parameters start at `from`: parameter and intermediate bytes, then
// one final byte.
qsizetype csiEnd(const QString& text, qsizetype from) {
  qsizetype i = from;
  while (i < text.size() && text.at(i).unicode() >= 0x20 && text.at(i).unicode() <= 0x3f) ++i;
  if (i < text.size() && text.at(i).unicode() >= 0x40 && text.at(i).unicode() <= 0x7e) ++i;
  return i;
}

bool startsControlString(char16_t c) { return c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_'; }

}  // namespace

QString plainTranscriptText(const QString& text) {
  QString plain;
  plain.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    const char16_t c = text.at(i).unicode();
    if (c == escape && i + 1 < text.size()) {
      const char16_t next = text.at(i + 1).unicode();
      if (next == u'[') {
        i = csiEnd(text, i + 2);
        continue;
      }
      if (startsControlString(next)) {
        const qsizetype end = controlStringEnd(text, i + 2);
        i = end < 0 ? i + 2 : end;
        continue;
      }
      // A two-byte sequence (intermediates, then a final byte): its bytes are no words.
      qsizetype j = i + 1;
      while (j < text.size() && text.at(j).unicode() >= 0x20 && text.at(j).unicode() <= 0x2f) ++j;
      if (j < text.size() && text.at(j).unicode() >= 0x30 && text.at(j).unicode() <= 0x7e) ++j;
      i = j;
      continue;
    }
    if (c == 0x9b) {
      i = csiEnd(text, i + 1);
      continue;
    }
    if (c == 0x90 || c == 0x98 || c == 0x9d || c == 0x9e || c == 0x9f) {
      const qsizetype end = controlStringEnd(text, i + 1);
      i = end < 0 ? i + 1 : end;
      continue;
    }
    if (!dropped(c)) plain.append(text.at(i));
    ++i;
  }
  return plain;
}

}  // namespace wendril
