/*
 * Turns inline Markdown into HTML for a rich text label in one pass from left to right. At each
 * position render() tries the constructs in a fixed order and, when none fits, emits a single
 * escaped character. closing() and linkAt() find where a construct ends, and render() calls itself
 * on the inside with the depth raised by one. Addresses pass through anchor(), which asks
 * isOpenable() whether they become links or stay text.
 */
#include "assistant/ChatMarkdown.h"

namespace wendril {

namespace {

bool isPunctuation(QChar c) { return c.isPunct() || c.isSymbol(); }

// The index of `marker` closing a span that opens at `from`, or -1.
qsizetype closing(QStringView text, qsizetype from, QStringView marker) {
  // A marker followed by a space opens nothing, so the stars in "2 * 3 * 4" stay stars.
  if (from >= text.size() || text[from].isSpace()) return -1;
  for (qsizetype i = from; i + marker.size() <= text.size(); ++i) {
    if (text[i] == QLatin1Char('\\')) {
      ++i;
      continue;
    }
    // The test against from refuses an empty span, and a marker with a space before it does not
    // close one.
    if (text.sliced(i, marker.size()) == marker && i > from && !text[i - 1].isSpace()) return i;
  }
  return -1;
}

// "[label](target)" starting at `at` (the "["): the label, the target and the index after ")".
struct LinkParts {
  // Both views point into the text given to linkAt() and are valid only as long as it is.
  QStringView label;
  QStringView target;
  qsizetype end = -1;
};

LinkParts linkAt(QStringView text, qsizetype at) {
  int depth = 0;
  for (qsizetype i = at; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('\\')) {
      ++i;
    } else if (text[i] == QLatin1Char('[')) {
      // Counting brackets lets a label hold pairs of its own: "[a [b] c](x)" has the label "a [b]
      // c".
      ++depth;
    } else if (text[i] == QLatin1Char(']') && --depth == 0) {
      if (i + 1 >= text.size() || text[i + 1] != QLatin1Char('(')) return {};
      const qsizetype close = text.indexOf(QLatin1Char(')'), i + 2);
      if (close < 0) return {};
      return {text.sliced(at + 1, i - at - 1), text.sliced(i + 2, close - i - 2).trimmed(), close + 1};
    }
  }
  return {};
}

// Spans inside spans this deep are shown as they were written: nobody writes deeper ones, and
// recursion must stay shallow whatever a reply holds.
constexpr int maxNesting = 8;

QString render(QStringView text, int depth);

QString anchor(const QString& target, const QString& labelHtml) {
  // Strict parsing leaves a malformed address invalid instead of repairing it, and then the label
  // stands alone. The label goes in unescaped, so callers must pass finished HTML.
  const QUrl url(target, QUrl::StrictMode);
  if (!url.isValid() || !ChatMarkdown::isOpenable(url)) return labelHtml;
  // Both values go in through one arg() call: a chained second call would also search the address
  // for place markers, and an encoded address may hold some, such as "%20".
  return QStringLiteral("<a href=\"%1\" style=\"color:#ffb340;\">%2</a>")
      .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), labelHtml);
}

QString render(QStringView text, int depth) {
  QString html;
  qsizetype i = 0;
  // At the limit, emphasis, pictures and links are no longer read; escapes, code and bracketed
  // addresses still are, as they need no recursion.
  const bool nest = depth < maxNesting;
  // Renders the span that opens at i and moves i past its closing marker: for "**a**" the end is
  // 3, the inside is "a" and i becomes 5. On false neither html nor i has changed, so the next
  // reading can be tried.
  const auto span = [&](QStringView marker, const QString& tag) {
    const qsizetype end = closing(text, i + marker.size(), marker);
    if (end < 0) return false;
    html += QLatin1Char('<') + tag + QLatin1Char('>') +
            render(text.sliced(i + marker.size(), end - i - marker.size()), depth + 1) + QStringLiteral("</") + tag +
            QLatin1Char('>');
    i = end + marker.size();
    return true;
  };
  while (i < text.size()) {
    const QChar c = text[i];
    const QStringView rest = text.sliced(i);
    // Only punctuation and symbols can be escaped; a backslash before a letter, as in "C:\dir", is
    // kept.
    if (c == QLatin1Char('\\') && i + 1 < text.size() && isPunctuation(text[i + 1])) {
      html += QString(text[i + 1]).toHtmlEscaped();
      i += 2;
      continue;
    }
    if (c == QLatin1Char('`')) {
      // The inside of code is escaped but not rendered, so stars in it stay. An unclosed backtick
      // or an empty pair falls through and is shown as written.
      const qsizetype end = text.indexOf(QLatin1Char('`'), i + 1);
      if (end > i + 1) {
        html += QStringLiteral("<code>") + text.sliced(i + 1, end - i - 1).toString().toHtmlEscaped() +
                QStringLiteral("</code>");
        i = end + 1;
        continue;
      }
    }
    if (nest && ((rest.startsWith(u"**") && span(u"**", QStringLiteral("b"))) ||
                 (rest.startsWith(u"__") && span(u"__", QStringLiteral("b"))) ||
                 (rest.startsWith(u"~~") && span(u"~~", QStringLiteral("s"))))) {
      continue;
    }
    // A marker right after a letter or digit opens nothing, which keeps names like snake_case_name
    // whole.
    if (nest && (c == QLatin1Char('*') || c == QLatin1Char('_')) && !(i > 0 && text[i - 1].isLetterOrNumber())) {
      const qsizetype end = closing(text, i + 1, text.sliced(i, 1));
      // An underscore must not close before a letter or digit either: "_a_b" stays as written,
      // while "*a*b" does get an italic a.
      if (end > 0 && !(c == QLatin1Char('_') && end + 1 < text.size() && text[end + 1].isLetterOrNumber())) {
        html += QStringLiteral("<i>") + render(text.sliced(i + 1, end - i - 1), depth + 1) + QStringLiteral("</i>");
        i = end + 1;
        continue;
      }
    }
    if (nest && c == QLatin1Char('!') && rest.startsWith(u"![")) {
      // Pictures are never fetched: the alt text stands in.
      if (const LinkParts parts = linkAt(text, i + 1); parts.end > 0) {
        html += render(parts.label, depth + 1);
        i = parts.end;
        continue;
      }
    }
    if (nest && c == QLatin1Char('[')) {
      if (const LinkParts parts = linkAt(text, i); parts.end > 0) {
        html += anchor(parts.target.toString(), render(parts.label, depth + 1));
        i = parts.end;
        continue;
      }
    }
    if (c == QLatin1Char('<')) {
      const qsizetype end = text.indexOf(QLatin1Char('>'), i + 1);
      const QString inner = end > 0 ? text.sliced(i + 1, end - i - 1).toString() : QString();
      // Only a bracketed text with a colon and no space counts as an address; otherwise the
      // bracket is escaped below and shown as text.
      if (end > 0 && !inner.contains(QLatin1Char(' ')) && inner.contains(QLatin1Char(':'))) {
        html += anchor(inner, inner.toHtmlEscaped());
        i = end + 1;
        continue;
      }
    }
    if (c == QLatin1Char('\n')) {
      html += QStringLiteral("<br>");
    } else {
      // Characters outside the basic plane pass as two halves, which join again because they are
      // appended one after the other.
      html += QString(c).toHtmlEscaped();
    }
    ++i;
  }
  return html;
}

}  // namespace

QString ChatMarkdown::toRichText(const QString& markdown) {
  return QStringLiteral("<span style=\"white-space:pre-wrap;\">") + render(markdown, 0) + QStringLiteral("</span>");
}

bool ChatMarkdown::isOpenable(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // A mail address has no host, so its path is tested instead.
  if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

}  // namespace wendril
