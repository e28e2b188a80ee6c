#include "Orbisk/app/keyboard_shortcuts_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Orbisk/app/batch_style.h"
#include "Orbisk/app/shortcuts.h"

namespace orbisk::app {
namespace {

namespace bs = batch_style;

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  bs::setTextColor(label, color);
  return label;
}

}  // namespace

KeyboardShortcutsDialog::KeyboardShortcutsDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 22, 28, 18);
  column->setSpacing(8);
  // One grid for every section, so the actions line up from one section to the next.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(20);
  grid->setVerticalSpacing(5);
  int row = 0;
  for (const shortcuts::Section& section : shortcuts::sections()) {
    if (row > 0) grid->setRowMinimumHeight(row++, 10);
    QLabel* heading = makeLabel(section.title.toUpper(), bs::font(10, QFont::DemiBold, 1.5), bs::white(0.55), this);
    sections_.push_back(heading);
    grid->addWidget(heading, row++, 0, 1, 2);
    for (const shortcuts::Entry& entry : section.entries) {
      QLabel* keys = makeLabel(entry.keys, bs::font(12, QFont::Medium), bs::apricot(), this);
      QLabel* action = makeLabel(entry.action, bs::font(12), bs::white(0.85), this);
      grid->addWidget(keys, row, 0);
      grid->addWidget(action, row, 1);
      entries_.emplace_back(keys, action);
      ++row;
    }
  }
  grid->setColumnStretch(1, 1);
  column->addLayout(grid);
  column->addSpacing(10);
  auto* buttons = new QDialogButtonBox(this);
  close_ = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  close_->setDefault(true);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
  column->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace orbisk::app
