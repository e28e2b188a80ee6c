/*
 * Builds the dark palette from a few base colours and installs it together with the application's
 * style. Active and Inactive are filled alike in one loop, then Inactive gets its one difference,
 * and Disabled is written out role by role because its colours follow other rules.
 */
#include "Orbisk/app/style/appearance.h"

#include <QApplication>
#include <QPalette>
#include "Orbisk/app/style/orbisk_style.h"
#include "Orbisk/app/style/theme.h"

namespace orbisk::app {

// Starts from one window, field, button and text colour and derives the bevel shades from the
// button, so changing `button` shifts those too.
QPalette darkPalette() {
  const QColor window = theme::backdrop();
  const QColor base = QColor::fromRgbF(0.125f, 0.1f, 0.14f);
  const QColor alternateBase = QColor::fromRgbF(0.15f, 0.12f, 0.165f);
  const QColor button = QColor::fromRgbF(0.17f, 0.135f, 0.185f);
  const QColor text = theme::white(theme::kTextStrength);
  // Disabled texts (30% white) sit clearly below the secondary texts' 55% white, so a disabled
  // option reads as unavailable at a glance.
  const QColor dimText = theme::disabled(text);

  QPalette palette;
  // Both groups get the same colours, so a window that loses focus keeps its look.
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, window);
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Base, base);
    palette.setColor(group, QPalette::AlternateBase, alternateBase);
    palette.setColor(group, QPalette::ToolTipBase, button);
    palette.setColor(group, QPalette::ToolTipText, text);
    palette.setColor(group, QPalette::PlaceholderText, theme::white(0.36));
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::Button, button);
    palette.setColor(group, QPalette::ButtonText, text);
    palette.setColor(group, QPalette::BrightText, theme::productTitle());
    // lighter() multiplies the HSV value by the percentage and darker() divides by it. The
    // button's value is 0.185, so Light comes to about 0.28 and Mid to about 0.14.
    palette.setColor(group, QPalette::Light, button.lighter(150));
    palette.setColor(group, QPalette::Midlight, button.lighter(125));
    palette.setColor(group, QPalette::Mid, button.darker(130));
    palette.setColor(group, QPalette::Dark, button.darker(160));
    palette.setColor(group, QPalette::Shadow, theme::black(1.0));
    palette.setColor(group, QPalette::Highlight, theme::apricot());
    palette.setColor(group, QPalette::HighlightedText, theme::backdrop());
    palette.setColor(group, QPalette::Link, theme::apricot());
    palette.setColor(group, QPalette::LinkVisited, theme::apricot(0.8));
  }
  // Has to follow the loop, which has just given Inactive the full apricot; set earlier, this
  // fainter selection would be overwritten.
  palette.setColor(QPalette::Inactive, QPalette::Highlight, theme::apricot(0.55));

  palette.setColor(QPalette::Disabled, QPalette::Window, window);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, dimText);
  // Disabled fields take the window colour in place of the lighter base, so they sink into the
  // background.
  palette.setColor(QPalette::Disabled, QPalette::Base, window);
  palette.setColor(QPalette::Disabled, QPalette::AlternateBase, window);
  palette.setColor(QPalette::Disabled, QPalette::ToolTipBase, button);
  palette.setColor(QPalette::Disabled, QPalette::ToolTipText, dimText);
  palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, theme::white(0.2));
  palette.setColor(QPalette::Disabled, QPalette::Text, dimText);
  palette.setColor(QPalette::Disabled, QPalette::Button, button.darker(120));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, dimText);
  palette.setColor(QPalette::Disabled, QPalette::BrightText, dimText);
  palette.setColor(QPalette::Disabled, QPalette::Light, button.lighter(120));
  palette.setColor(QPalette::Disabled, QPalette::Midlight, button);
  palette.setColor(QPalette::Disabled, QPalette::Mid, button.darker(130));
  palette.setColor(QPalette::Disabled, QPalette::Dark, button.darker(160));
  palette.setColor(QPalette::Disabled, QPalette::Shadow, theme::black(1.0));
  // The selection stays visible in a disabled view, but at 0.3 it is weaker than the 0.55 of an
  // inactive window.
  palette.setColor(QPalette::Disabled, QPalette::Highlight, theme::apricot(0.3));
  palette.setColor(QPalette::Disabled, QPalette::HighlightedText, dimText);
  palette.setColor(QPalette::Disabled, QPalette::Link, theme::disabled(theme::apricot()));
  palette.setColor(QPalette::Disabled, QPalette::LinkVisited, theme::disabled(theme::apricot(0.8)));
  return palette;
}

// The style goes in first and the palette second, so the dark colours are the last word over any
// palette the style brings. The application takes ownership of the style, which is why nothing
// deletes it here.
void applyAppearance(QApplication& application) {
  application.setStyle(new OrbiskStyle);
  application.setPalette(darkPalette());
}

}  // namespace orbisk::app
