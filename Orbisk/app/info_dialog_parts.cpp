/*
 * Builds the text labels and the closing button row the dialogs have in common, handing each
 * widget to a Qt parent that deletes it.
 */
#include "Orbisk/app/info_dialog_parts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Orbisk/app/style/batch_style.h"

namespace orbisk::app::info_dialog {

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  batch_style::setTextColor(label, color);
  return label;
}

QPushButton* finishWithCloseButton(QDialog* dialog, QVBoxLayout* column) {
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  close->setDefault(true);
  // The button has the reject role, so a click arrives as rejected, and this connection is what
  // turns it into closing the dialog.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  column->addWidget(buttons);
  column->setSizeConstraint(QLayout::SetFixedSize);
  return close;
}

}  // namespace orbisk::app::info_dialog
