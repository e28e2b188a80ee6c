/*
 * Fills the dialog once, in its constructor, from the table that shortcuts::sections returns. A
 * single row counter runs through headings, entries and gaps, and each label is also recorded in
 * display order for the accessors. Qt owns the labels through the dialog, so the recorded pointers
 * last only as long as it does.
 */
#include "Orbisk/app/keyboard_shortcuts_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/info_dialog_parts.h"
#include "Orbisk/app/shortcuts.h"

namespace orbisk::app {

namespace bs = batch_style;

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
    // The gap takes a row of its own, and none comes before the first heading. With two entries in
    // the first section, rows 0 to 2 are filled, row 3 is the gap and the next heading lands in
    // row 4.
    if (row > 0) grid->setRowMinimumHeight(row++, 10);
    QLabel* heading = info_dialog::label(section.title.toUpper(), bs::font(10, QFont::DemiBold, 1.5), bs::white(0.55), this);
    sections_.push_back(heading);
    grid->addWidget(heading, row++, 0, 1, 2);
    for (const shortcuts::Entry& entry : section.entries) {
      QLabel* keys = info_dialog::label(entry.keys, bs::font(12, QFont::Medium), bs::apricot(), this);
      QLabel* action = info_dialog::label(entry.action, bs::font(12), bs::white(0.85), this);
      grid->addWidget(keys, row, 0);
      grid->addWidget(action, row, 1);
      entries_.emplace_back(keys, action);
      ++row;
    }
  }
  grid->setColumnStretch(1, 1);
  column->addLayout(grid);
  column->addSpacing(10);
  close_ = info_dialog::finishWithCloseButton(this, column);
}

}  // namespace orbisk::app
