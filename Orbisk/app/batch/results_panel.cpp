/*
 * Builds a header line (title, summary, two text buttons) above the result list and paints a faint
 * rounded background behind both. The panel holds no batch state: its owner pushes in the model,
 * summary text and button states, and button clicks go back out as signals. The owner decides what
 * revealing or clearing means.
 */
#include "Orbisk/app/batch/results_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/batch/results_list_view.h"

namespace orbisk::app {

namespace bs = batch_style;

namespace {

constexpr int kHeaderPaddingH = 16;
constexpr int kHeaderPaddingTop = 14;
constexpr int kHeaderPaddingBelow = 12;

QPushButton* plainButton(const QString& text, const QColor& color, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setFont(bs::font(11));
  button->setCursor(Qt::PointingHandCursor);
  bs::setTextColor(button, color);
  return button;
}

}  // namespace

ResultsPanel::ResultsPanel(QWidget* parent) : QWidget(parent) {
  // The fixed vertical policy holds the panel at its size hint, so spare height in the surrounding
  // layout goes elsewhere.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, kHeaderPaddingTop, 0, 0);
  layout->setSpacing(kHeaderPaddingBelow);

  auto* header = new QHBoxLayout;
  // The right margin is 16 - 6 = 10 pixels, narrower than the left one because a button, not bare
  // text, ends the line.
  header->setContentsMargins(kHeaderPaddingH, 0, kHeaderPaddingH - 6, 0);
  header->setSpacing(10);
  auto* title = new QLabel(tr("THIS BATCH"), this);
  title->setFont(bs::font(10, QFont::DemiBold, 1.5));
  bs::setTextColor(title, bs::white(0.55));
  header->addWidget(title);
  summary_ = new QLabel(this);
  summary_->setFont(bs::font(11));
  bs::setTextColor(summary_, bs::white(0.36));
  header->addWidget(summary_);
  header->addStretch(1);
  reveal_ = plainButton(tr("Show in Folder"), bs::apricot(), this);
  reveal_->setToolTip(tr("Show the saved photos in the file manager."));
  header->addWidget(reveal_);
  clear_ = plainButton(tr("Clear"), bs::white(0.55), this);
  header->addWidget(clear_);
  layout->addLayout(header);

  list_ = new ResultsListView(this);
  layout->addWidget(list_);

  connect(reveal_, &QPushButton::clicked, this, &ResultsPanel::revealResultsRequested);
  connect(clear_, &QPushButton::clicked, this, &ResultsPanel::clearRequested);
}

void ResultsPanel::setResultsModel(ResultsModel* model) { list_->setResultsModel(model); }

void ResultsPanel::setSummary(const QString& summary) { summary_->setText(summary); }

void ResultsPanel::setRevealEnabled(bool enabled) { reveal_->setEnabled(enabled); }

// A hidden button gives up its place in the header layout, so the reveal button moves to the right
// edge while this one is absent.
void ResultsPanel::setClearVisible(bool visible) { clear_->setVisible(visible); }

void ResultsPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The path covers the whole widget, and the nearly transparent white only lightens whatever the
  // parent painted.
  path.addRoundedRect(QRectF(rect()), bs::kResultsRadius, bs::kResultsRadius);
  painter.fillPath(path, bs::white(0.025));
}

}  // namespace orbisk::app
