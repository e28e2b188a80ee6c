#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <vector>

class QMimeData;
class QScrollArea;
class QStackedLayout;

namespace orbisk::app {

class AppModel;
class DropCard;
class FooterBar;
class HeaderBar;
class ProcessingOptionsView;
class ResultsInView;
class ResultsModel;
class ResultsPanel;
class StatisticsRow;

// The content of the main window. It shows the batch screen (header, drop card, options, the
// batch's statistics and results, footer) or, while a photo is being previewed, the preview
// screen in its place. A run starting always brings the batch screen back. When a run's first
// results appear the screen scrolls them into view once (ResultsInView); Clear returns to the top.
//
// The batch screen as a whole takes drops of files and folders (text/uri-list; local files only,
// in drop order) and starts one run with them; a drop during a run is kept by the model and offered
// when the run ends. The model's alert is shown as a message box
// titled "Orbisk"; dismissing it clears the alert. GUI thread only.
class ContentView : public QWidget {
  Q_OBJECT

 public:
  explicit ContentView(AppModel& model, QWidget* parent = nullptr);
  ~ContentView() override;

  // The photo the preview screen shows; absent while the batch screen is shown.
  const std::optional<std::filesystem::path>& previewing() const { return previewing_; }
  void setPreviewing(std::optional<std::filesystem::path> photo);
  // Lets the user pick a photo to preview and shows it; cancelling leaves the batch screen.
  void choosePreview();
  // "Preview…" in the options: the model's preview photo, or a newly chosen one.
  void showPreview();
  // A drag of file locations hovers over the batch screen.
  bool isTargeted() const { return targeted_; }
  // Starts a run with the dropped items' local files and folders, in drop order (during a run the
  // model keeps them for its end). Returns false (and does nothing) while previewing.
  bool receiveDrop(const QMimeData& data);
  // The local files and folders a drop carries, in drop order; other items are skipped.
  static std::vector<std::filesystem::path> droppedLocations(const QMimeData& data);
  // Brings the batch screen up to date with the model now. Model changes schedule it once per
  // pass of the event loop, however many arrive together.
  void refresh();

  HeaderBar* header() const { return header_; }
  DropCard* dropCard() const { return card_; }
  ProcessingOptionsView* options() const { return options_; }
  StatisticsRow* statistics() const { return statistics_; }
  ResultsPanel* resultsPanel() const { return results_; }
  FooterBar* footer() const { return footer_; }
  QScrollArea* scrollArea() const { return scroll_; }
  ResultsInView* resultsInView() const { return inView_; }
  QWidget* batchScreen() const { return batchScreen_; }
  QWidget* previewScreen() const { return previewScreen_; }
  QMessageBox* alertBox() const { return alert_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setTargeted(bool targeted);
  void scheduleRefresh();
  void refreshCard();
  void refreshResults();
  void refreshFooter();
  void refreshAlert();
  void runningChanged();
  void showScreen();

  AppModel& model_;
  std::optional<std::filesystem::path> previewing_;
  bool targeted_ = false;
  QTimer refreshTimer_;

  QStackedLayout* screens_;
  QWidget* batchScreen_;
  QWidget* previewScreen_ = nullptr;
  HeaderBar* header_;
  QScrollArea* scroll_;
  DropCard* card_;
  ProcessingOptionsView* options_;
  StatisticsRow* statistics_;
  ResultsPanel* results_;
  ResultsModel* resultsModel_;
  FooterBar* footer_;
  ResultsInView* inView_;
  QPointer<QMessageBox> alert_;
};

}  // namespace orbisk::app
