#pragma once

#include <QString>
#include <QUrl>

namespace wendril {

// Inline Markdown of a chat answer (emphasis, code, links) as rich text that only styles:
// whatever the server sends, nothing in it is loaded, embedded or followed by itself. Images
// become their alt text; links to the web or mail become anchors the user may click.
class ChatMarkdown {
 public:
  // Rich text for a label, with the text's line breaks and spaces kept.
  static QString toRichText(const QString& markdown);
  // Whether a click may open `url`: web and mail addresses only.
  static bool isOpenable(const QUrl& url);
};

}  // namespace wendril
