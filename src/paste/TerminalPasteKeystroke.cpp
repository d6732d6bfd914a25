#include "paste/TerminalPasteKeystroke.h"

#include <QHash>

namespace wendril {

std::optional<KeyboardSynthesizer::PasteKeystroke> TerminalPasteKeystroke::forWindowClass(
    const std::optional<QString>& windowClass) {
  using Keystroke = KeyboardSynthesizer::PasteKeystroke;
  // xterm and the rxvt family paste the primary selection on Shift+Insert and have no clipboard
  // keystroke of their own; st takes both. The rest paste the clipboard on Ctrl+Shift+V.
  static const QHash<QString, Keystroke> terminals = {
      {QStringLiteral("xterm"), Keystroke::shiftInsert},
      {QStringLiteral("uxterm"), Keystroke::shiftInsert},
      {QStringLiteral("urxvt"), Keystroke::shiftInsert},
      {QStringLiteral("rxvt"), Keystroke::shiftInsert},
      {QStringLiteral("rxvt-unicode"), Keystroke::shiftInsert},
      {QStringLiteral("st"), Keystroke::shiftInsert},
      {QStringLiteral("st-256color"), Keystroke::shiftInsert},
      {QStringLiteral("aterm"), Keystroke::shiftInsert},
      {QStringLiteral("eterm"), Keystroke::shiftInsert},
      {QStringLiteral("gnome-terminal"), Keystroke::controlShiftV},
      {QStringLiteral("gnome-terminal-server"), Keystroke::controlShiftV},
      {QStringLiteral("kgx"), Keystroke::controlShiftV},
      {QStringLiteral("org.gnome.console"), Keystroke::controlShiftV},
      {QStringLiteral("org.gnome.ptyxis"), Keystroke::controlShiftV},
      {QStringLiteral("xfce4-terminal"), Keystroke::controlShiftV},
      {QStringLiteral("mate-terminal"), Keystroke::controlShiftV},
      {QStringLiteral("tilix"), Keystroke::controlShiftV},
      {QStringLiteral("terminator"), Keystroke::controlShiftV},
      {QStringLiteral("sakura"), Keystroke::controlShiftV},
      {QStringLiteral("lxterminal"), Keystroke::controlShiftV},
      {QStringLiteral("qterminal"), Keystroke::controlShiftV},
      {QStringLiteral("guake"), Keystroke::controlShiftV},
      {QStringLiteral("tilda"), Keystroke::controlShiftV},
      {QStringLiteral("terminology"), Keystroke::controlShiftV},
      {QStringLiteral("cool-retro-term"), Keystroke::controlShiftV},
      {QStringLiteral("konsole"), Keystroke::controlShiftV},
      {QStringLiteral("yakuake"), Keystroke::controlShiftV},
      {QStringLiteral("alacritty"), Keystroke::controlShiftV},
      {QStringLiteral("kitty"), Keystroke::controlShiftV},
      {QStringLiteral("foot"), Keystroke::controlShiftV},
      {QStringLiteral("footclient"), Keystroke::controlShiftV},
      {QStringLiteral("wezterm"), Keystroke::controlShiftV},
      {QStringLiteral("org.wezfurlong.wezterm"), Keystroke::controlShiftV},
      {QStringLiteral("contour"), Keystroke::controlShiftV},
      {QStringLiteral("hyper"), Keystroke::controlShiftV},
  };
  if (!windowClass) return std::nullopt;
  const auto it = terminals.constFind(windowClass->trimmed().toLower());
  if (it == terminals.constEnd()) return std::nullopt;
  return *it;
}

}  // namespace wendril
