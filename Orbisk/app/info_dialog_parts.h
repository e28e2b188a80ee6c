#pragma once

#include <QString>

class QColor;
class QDialog;
class QFont;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Parts shared by the small dark information dialogs (About, Keyboard Shortcuts).
namespace orbisk::app::info_dialog {

// A label in `font` and `color`, dimmed like every other text when disabled.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent);

// Ends `column` with the dialog's one button, "Close" (the default, Escape too), and fixes the
// dialog's size to its content's. Returns the button.
QPushButton* finishWithCloseButton(QDialog* dialog, QVBoxLayout* column);

}  // namespace orbisk::app::info_dialog
