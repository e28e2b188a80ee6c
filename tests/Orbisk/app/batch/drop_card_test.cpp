// The drop card's own behaviour: the border's hover animation and the fixed metrics of its parts.
#include "Orbisk/app/batch/drop_card.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPushButton>

#include "Orbisk/app/batch/batch_progress_bar.h"
#include "Orbisk/app/widgets/pill_button.h"
#include "Orbisk/app/support/app_test_support.h"

namespace orbisk::app {
namespace {

TEST(DropCard, BorderFollowsTheDragOverAboutATenthOfASecondAndBack) {
  DropCard card;
  card.resize(844, 200);
  card.show();
  EXPECT_EQ(card.hover(), 0.0);
  QElapsedTimer clock;
  // The clock starts before the change, so the elapsed time covers the whole way in.
  clock.start();
  card.setTargeted(true);
  EXPECT_TRUE(card.isTargeted());
  EXPECT_LT(card.hover(), 1.0) << "the border eases in rather than jumping";
  ASSERT_TRUE(testing::waitUntil([&] { return card.hover() == 1.0; }, std::chrono::seconds(2)));
  // A lower bound catches a jump or a far too quick animation; the two-second waits only bound the
  // slow side.
  EXPECT_GE(clock.elapsed(), 140);
  card.setTargeted(false);
  ASSERT_TRUE(testing::waitUntil([&] { return card.hover() == 0.0; }, std::chrono::seconds(2)));
}

TEST(DropCard, ActionsAndProgressFollowTheRunState) {
  DropCard card;
  card.resize(844, 200);
  card.show();
  EXPECT_EQ(card.previewButton()->height(), 38);
  // The width must leave 18 pixels on each side of the label as measured in the button's own font.
  EXPECT_GE(card.previewButton()->width(), 2 * 18 + card.previewButton()->fontMetrics().horizontalAdvance("Preview photo…"));
  card.setState({"Making room for more.", "IMG_0001.jpg", true, false, 0.25});
  EXPECT_TRUE(card.stopButton()->isVisible());
  EXPECT_FALSE(card.previewButton()->isVisible());
  // The bar counts in thousandths, so a fraction of 0.25 becomes 250.
  EXPECT_EQ(card.progressBar()->value(), 250);
  EXPECT_EQ(card.progressBar()->accessibleName(), "Batch progress");
  // While scanning, the total is not known yet, so the bar must be indeterminate rather than sit
  // at zero.
  card.setState({"Finding your photos…", "Finding photos…", true, true, 0});
  EXPECT_TRUE(card.progressBar()->isIndeterminate());
  // Returning to idle must undo the earlier states on the same card.
  card.setState({"Drop photos. Save space.", "Drop images or a folder anywhere in this window.", false, false, 0});
  EXPECT_FALSE(card.progressBar()->isVisible());
  EXPECT_FALSE(card.stopButton()->isVisible());
  EXPECT_TRUE(card.previewButton()->isVisible());
  EXPECT_TRUE(card.compressButton()->isVisible());
}

}  // namespace
}  // namespace orbisk::app
