/*
 * Shows a restore run from start to end in one dialog. start() hands the locations to the run;
 * each result it signals becomes a list row, whose text and status the row delegate reads back
 * when measuring and painting, and the end of the run turns the status line into a summary. One
 * button both stops and closes, depending on whether the run is still going. Closing during the
 * run only cancels it and leaves a flag, and runFinished() does the closing.
 */
#include "Orbisk/app/restore_dialog.h"

#include <algorithm>
#include <utility>

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/run/restore_run.h"

namespace orbisk::app {
namespace {

namespace bs = batch_style;
using Status = OriginalRestore::RestoreStatus;

constexpr int kPadding = 22;
constexpr QSize kDefaultSize{560, 460};

// The temporary path from filename() lives until the whole expression ends, so the pointer is
// valid while it is decoded.
QString fileName(const std::filesystem::path& path) { return QFile::decodeName(path.filename().c_str()); }

// Written by addResult() as an int and cast back to Status in paint(); both sides must agree on
// the role.
constexpr int kStatusRole = Qt::UserRole;
// paint() and sizeHint() both build on these three values, which keeps the drawn text within the
// measured height.
constexpr int kRowPaddingH = 12;
constexpr int kRowPaddingV = 8;
constexpr int kLineGap = 2;

// The name in the row's first line, bright for a restored photo; the result's text below it.
QColor nameColor(Status status) {
  // The default takes in every photo that was neither restored nor failed, such as one without a
  // backup.
  switch (status) {
    case Status::restored: return bs::white(0.92);
    case Status::failed: return bs::warningOrange();
    default: return bs::white(0.62);
  }
}

QColor messageColor(Status status) { return status == Status::failed ? bs::warningOrange() : bs::secondaryText(); }

// One result: "name\nmessage" in the item's text (what assistive technology reads), drawn as the
// name over the message, wrapped to the row's width, with a faint line between rows.
class RestoreRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto [name, message] = parts(index);
    const auto status = static_cast<Status>(index.data(kStatusRole).toInt());
    const QRect inner = option.rect.adjusted(kRowPaddingH, kRowPaddingV, -kRowPaddingH, -kRowPaddingV);
    // The view paints its other rows with the same painter, so font and pen are put back at the
    // end.
    painter->save();
    painter->setFont(nameFont());
    painter->setPen(nameColor(status));
    const QFontMetrics nameMetrics(nameFont());
    // The name gets a single line and is shortened in the middle, so its beginning and its
    // extension stay readable.
    painter->drawText(QRect(inner.topLeft(), QSize(inner.width(), nameMetrics.height())), Qt::AlignLeft | Qt::AlignTop,
                      nameMetrics.elidedText(name, Qt::ElideMiddle, inner.width()));
    painter->setFont(messageFont());
    painter->setPen(messageColor(status));
    painter->drawText(inner.adjusted(0, nameMetrics.height() + kLineGap, 0, 0),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, message);
    // Drawn along the row's top edge, so the first row has none and no line follows the last.
    if (index.row() > 0) painter->fillRect(QRect(option.rect.topLeft(), QSize(option.rect.width(), 1)), bs::white(0.06));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // A very narrow row is still measured at 120 pixels: 100 wide would leave only 76 after the
    // padding.
    const int width = std::max(120, option.rect.width() - 2 * kRowPaddingH);
    // The height of 10000 is just room to wrap in; the rectangle returned is as tall as the
    // wrapped text.
    const QRect message = QFontMetrics(messageFont())
                              .boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, parts(index).second);
    // Adds up what paint() lays out from top to bottom. With a name 17 high and a message 28 high,
    // the row is 16 + 17 + 2 + 28 = 63.
    return {width, 2 * kRowPaddingV + QFontMetrics(nameFont()).height() + kLineGap + message.height()};
  }

 private:
  static QFont nameFont() { return bs::font(13, QFont::DemiBold); }
  static QFont messageFont() { return bs::font(11); }
  static std::pair<QString, QString> parts(const QModelIndex& index) {
    const QString text = index.data(Qt::DisplayRole).toString();
    const qsizetype split = text.indexOf(QLatin1Char('\n'));
    // Only the first line break separates the two, so a message may contain more of them. Text
    // without one is all name.
    return split < 0 ? std::pair{text, QString()} : std::pair{text.left(split), text.mid(split + 1)};
  }
};

}  // namespace

RestoreDialog::RestoreDialog(QWidget* parent) : QDialog(parent), run_(new RestoreRun(this)) {
  setWindowTitle(tr("Restore Originals"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, bs::backdrop());
  setPalette(p);
  resize(kDefaultSize);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  layout->setSpacing(12);

  auto* title = new QLabel(tr("Restore Originals"), this);
  title->setFont(bs::font(17, QFont::DemiBold));
  bs::setTextColor(title, bs::productTitle());
  layout->addWidget(title);

  auto* explanation = new QLabel(tr("Each photo\u2019s backup in \u201c.Orbisk Backups\u201d goes back under its name. "
                                    "The compressed version is kept there, never deleted."),
                                 this);
  explanation->setWordWrap(true);
  explanation->setFont(bs::font(12));
  bs::setTextColor(explanation, bs::secondaryText());
  layout->addWidget(explanation);

  status_ = new QLabel(this);
  status_->setFont(bs::font(12, QFont::DemiBold));
  status_->setWordWrap(true);
  bs::setTextColor(status_, bs::apricot());
  layout->addWidget(status_);

  list_ = new QListWidget(this);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setWordWrap(true);
  list_->setTextElideMode(Qt::ElideMiddle);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::StrongFocus);
  // The list does not take ownership of a delegate, so the list is made its parent to have it
  // deleted.
  list_->setItemDelegate(new RestoreRowDelegate(list_));
  // Rows are measured again when the width changes, so wrapped texts keep their room.
  list_->setResizeMode(QListView::Adjust);
  list_->setAccessibleName(tr("Restored photos"));
  QPalette listPalette = list_->palette();
  // Set for each colour group, so the background stays the same when the window loses focus or the
  // list is disabled.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    listPalette.setColor(group, QPalette::Base, bs::white(0.025));
  }
  list_->setPalette(listPalette);
  layout->addWidget(list_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  button_ = new QPushButton(tr("Stop"), this);
  button_->setDefault(true);
  buttons->addWidget(button_);
  layout->addLayout(buttons);

  // The choice rests on the run's state at the click, not on the button's label.
  connect(button_, &QPushButton::clicked, this, [this] {
    if (run_->isRunning()) {
      run_->cancel();
      status_->setText(tr("Stopping safely\u2026"));
    } else {
      accept();
    }
  });
  // Connected last, once the widgets that both slots write to exist.
  connect(run_, &RestoreRun::resultAdded, this, &RestoreDialog::addResult);
  connect(run_, &RestoreRun::finished, this, &RestoreDialog::runFinished);
}

RestoreDialog::~RestoreDialog() = default;

void RestoreDialog::start(const std::vector<std::filesystem::path>& locations) {
  // Set before the run begins, so it cannot overwrite a text set by one of the run's signals.
  status_->setText(tr("Restoring originals\u2026"));
  run_->start(locations);
}

void RestoreDialog::reject() {
  if (!run_->isRunning()) {
    QDialog::reject();
    return;
  }
  // Escape or the window's close button during the run: stop it, and close once it has ended.
  closeWhenDone_ = true;
  // The flag is already set at this point, so runFinished() finds it however soon the run ends.
  run_->cancel();
  status_->setText(tr("Stopping safely\u2026"));
}

void RestoreDialog::addResult() {
  // The slot takes no argument and reads the newest entry, so a result must be in results() before
  // its signal, with one signal for each.
  const RestoreRun::Result& result = run_->results().back();
  auto* item = new QListWidgetItem(fileName(result.photo) + QLatin1Char('\n') + QString::fromStdString(result.message));
  item->setData(kStatusRole, static_cast<int>(result.status));
  item->setToolTip(QFile::decodeName(result.photo.c_str()));
  list_->addItem(item);
  list_->scrollToBottom();
  // Results that still arrive after a stop get their row, but must not replace the stopping text
  // with a count.
  if (!run_->wasCancelled() && status_->text() != tr("Stopping safely\u2026")) {
    status_->setText(tr("Restoring originals\u2026 %1 done").arg(run_->results().size()));
  }
}

QString RestoreDialog::summary() const {
  // The order matters: a failure of the run as a whole hides any counts, and an empty list needs a
  // sentence since there is nothing to count.
  if (!run_->failure().isEmpty()) return run_->failure();
  if (run_->results().empty()) {
    if (run_->wasCancelled()) return tr("Stopped. Nothing was restored.");
    return tr("No supported photos found. Add JPEG or HEIC photos, or a folder containing them.");
  }
  QStringList parts;
  const auto add = [&](Status status, const QString& text) {
    // Statuses with no photos are left out. A cancelled run with 2 restored and 1 failed reads
    // "Stopped. 2 restored · 1 failed".
    if (const int64_t n = run_->count(status)) parts << text.arg(n);
  };
  add(Status::restored, tr("%1 restored"));
  add(Status::alreadyOriginal, tr("%1 already original"));
  add(Status::noBackup, tr("%1 without a backup"));
  add(Status::leftAlone, tr("%1 left alone"));
  add(Status::failed, tr("%1 failed"));
  const QString counts = parts.join(QStringLiteral(" \u00b7 "));
  return run_->wasCancelled() ? tr("Stopped. %1").arg(counts) : counts;
}

void RestoreDialog::runFinished() {
  status_->setText(summary());
  // A stop by itself is no reason for orange; only a failed photo or a failed run is.
  bs::setTextColor(status_, run_->count(Status::failed) > 0 || !run_->failure().isEmpty() ? bs::warningOrange()
                                                                                           : bs::apricot());
  button_->setText(tr("Close"));
  // Goes to the base class directly, so closing does not depend on what isRunning() says while
  // this signal is handled.
  if (closeWhenDone_) QDialog::reject();
}

}  // namespace orbisk::app
