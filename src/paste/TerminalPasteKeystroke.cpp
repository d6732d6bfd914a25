#include "paste/TerminalPasteKeystroke.h"

#include <QHash>

namespace wendril {

std::optional<KeyboardSynthesizer::PasteKeystroke> TerminalPasteKeystroke::forWindowClass(
    const std::optional<QString>& windowClass) {
  using Keystroke = KeyboardSynthesizer::PasteKeystroke;
  // Nearly every terminal pastes the primary selection on Shift+Insert, and VTE does it in the
  // widget itself, whatever accelerators its application has (Ctrl+Shift+V is the application's:
  // a bare VTE widget ignores it); xterm and the rxvt family have no clipboard keystroke at all.
  // The few below that only promise Ctrl+Shift+V get that.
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
      {QStringLiteral("gnome-terminal"), Keystroke::shiftInsert},
      {QStringLiteral("gnome-terminal-server"), Keystroke::shiftInsert},
      {QStringLiteral("kgx"), Keystroke::shiftInsert},
      {QStringLiteral("org.gnome.console"), Keystroke::shiftInsert},
      {QStringLiteral("org.gnome.ptyxis"), Keystroke::shiftInsert},
      {QStringLiteral("xfce4-terminal"), Keystroke::shiftInsert},
      {QStringLiteral("mate-terminal"), Keystroke::shiftInsert},
      {QStringLiteral("tilix"), Keystroke::shiftInsert},
      {QStringLiteral("terminator"), Keystroke::shiftInsert},
      {QStringLiteral("sakura"), Keystroke::shiftInsert},
      {QStringLiteral("lxterminal"), Keystroke::shiftInsert},
      {QStringLiteral("guake"), Keystroke::shiftInsert},
      {QStringLiteral("tilda"), Keystroke::shiftInsert},
      {QStringLiteral("terminology"), Keystroke::shiftInsert},
      {QStringLiteral("konsole"), Keystroke::shiftInsert},
      {QStringLiteral("yakuake"), Keystroke::shiftInsert},
      {QStringLiteral("qterminal"), Keystroke::shiftInsert},
      {QStringLiteral("alacritty"), Keystroke::shiftInsert},
      {QStringLiteral("kitty"), Keystroke::shiftInsert},
      {QStringLiteral("foot"), Keystroke::shiftInsert},
      {QStringLiteral("footclient"), Keystroke::shiftInsert},
      {QStringLiteral("wezterm"), Keystroke::shiftInsert},
      {QStringLiteral("org.wezfurlong.wezterm"), Keystroke::shiftInsert},
      {QStringLiteral("cool-retro-term"), Keystroke::controlShiftV},
      {QStringLiteral("contour"), Keystroke::controlShiftV},
      {QStringLiteral("hyper"), Keystroke::controlShiftV},
  };
  if (!windowClass) return std::nullopt;
  const auto it = terminals.constFind(windowClass->trimmed().toLower());
  if (it == terminals.constEnd()) return std::nullopt;
  return *it;
}

}  // namespace wendril
