/*
 * Stacks a heading button over a content widget that it shows or hides. Clicks and callers both go
 * through setExpanded(), which stores the state, refreshes heading and content, and then emits the
 * signal.
 */
#include "Orbisk/app/widgets/disclosure_group.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace orbisk::app {

DisclosureGroup::DisclosureGroup(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), heading_(new QToolButton(this)), content_(content) {
  heading_->setText(title);
  heading_->setAutoRaise(true);
  heading_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  heading_->setFocusPolicy(Qt::StrongFocus);
  QFont font = heading_->font();
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  heading_->setFont(font);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(heading_, 0, Qt::AlignLeft);
  // The group becomes the content's parent and so deletes it with itself; `content` must not be
  // null.
  content_->setParent(this);
  column->addWidget(content_);

  connect(heading_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
  // Called directly because setExpanded(false) would return early here and leave the arrow unset
  // and the content unhidden.
  showState();
}

void DisclosureGroup::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  showState();
  // Emitted last, so a listener finds the group already in its new state.
  emit expandedChanged(expanded);
}

void DisclosureGroup::showState() {
  const bool expanded = expanded_;
  heading_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  heading_->setAccessibleDescription(expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
  content_->setVisible(expanded);
}

}  // namespace orbisk::app
