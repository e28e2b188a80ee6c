#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QTimer>

#include "Orbisk/app/preview/preview_picture.h"
#include "OrbiskCore/preview/preview_source.h"
#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/enhancement_options.h"

namespace orbisk::app {

// Loads one photo for the preview screen and keeps its enhanced picture up to date with the
// settings. Loading and enhancing run on worker threads, each run with its own CancellationToken;
// a run is cancelled when a newer one replaces it, when another photo is opened, on stop() and on
// destruction, and the result of a cancelled run is dropped, never shown. A settings change waits
// kSettlePause before enhancing, so a slider being dragged starts one enhancement once it rests;
// meanwhile the previous enhanced picture stays on show. An enhancement run first enhances the
// part of the photo the panes show (when they show a detail rather than most of the photo), in
// bands from its middle outwards, handing over each band as soon as it is made (shownRegions()),
// then the whole photo for Fit and for panning. The GUI thread never waits for a worker: a worker
// still finishing a cancelled run holds its own references and ends on its own. All members are
// for the GUI thread.
class PreviewController : public QObject {
  Q_OBJECT

 public:
  using Loader = std::function<std::shared_ptr<PreviewSource>(const std::filesystem::path&, const CancellationToken&)>;
  static constexpr std::chrono::milliseconds kSettlePause{120};

  // The last enhanced picture and the resolved options it was made with.
  struct Rendered {
    EnhancementOptions options;
    std::shared_ptr<const PreviewPicture> picture;
  };

  // A piece of the enhanced photo made before the whole of it: the stored pixels `where` of the
  // photo, exactly as the whole enhanced picture made with `options` will have them.
  struct Region {
    EnhancementOptions options;
    PixelRect where;
    std::shared_ptr<const PreviewPicture> picture;
  };
  // The stored pixels the panes show now; absent when there is nothing to tell.
  using VisiblePixels = std::function<std::optional<PixelRect>()>;
  // A detail is enhanced first only while it is at most this share of the photo's pixels: beyond
  // that the whole photo is hardly further away.
  static constexpr double kMostRegionShare = 0.25;
  // The detail is made in bands of about this many pixels (detailBands): the first is on screen a
  // few milliseconds after the pause even where a 100% pane shows a million pixels. Every band
  // enhances a margin above and below it again and is handed over and painted on its own, so
  // smaller bands would make the whole detail later than one piece by more than the tenth or so
  // that these add.
  static constexpr int64_t kBandPixels = 150'000;

  // `loader` makes the source (PhotoEnhancer::loadPreviewImage unless a test wraps it).
  explicit PreviewController(Loader loader = {}, QObject* parent = nullptr);
  ~PreviewController() override;

  // Starts afresh with the photo at `path`: cancels both runs, forgets the previous photo, its
  // picture, errors and enhanced picture, and starts loading.
  void open(const std::filesystem::path& path);
  // Cancels both runs; what they would have delivered is dropped.
  void stop();
  // The user's enhancement settings and whether the compression mode is Smart (the only mode
  // that enhances). Starts a new enhancement run when the resolved options change.
  void setSettings(const EnhancementOptions& chosen, bool smart);
  // Asked when an enhancement run starts, for the detail to enhance first.
  void setVisiblePixels(VisiblePixels visible) { visible_ = std::move(visible); }

  bool hasPhoto() const { return !path_.empty(); }
  const std::shared_ptr<PreviewSource>& source() const { return source_; }
  // The loaded photo ready for the screen; null until loaded.
  const std::shared_ptr<const PreviewPicture>& original() const { return original_; }
  const std::optional<Rendered>& rendered() const { return rendered_; }
  // What the enhanced pane shows: the enhanced picture while options ask for an edit (null
  // before the first one arrives), otherwise the original.
  std::shared_ptr<const PreviewPicture> shownAfter() const;
  // The pieces enhanced ahead of the whole picture, to lay over shownAfter() in this order (a later
  // one over an earlier one): the bands of the detail on show, added one by one as they arrive.
  // Pieces of an earlier run, made with other options, stay under the newer ones, so that the
  // detail never falls back to an older picture, until a newer piece covers them or the newer
  // run's detail is complete; pieces of a cancelled run that arrive late are dropped. Empty once
  // the whole picture arrives, and while the options ask for no edit.
  std::vector<Region> shownRegions() const;
  // Every band of the current run's detail has arrived (and the whole picture not yet).
  bool isDetailComplete() const { return detailComplete_; }
  const QString& loadError() const { return loadError_; }
  const QString& filterError() const { return filterError_; }

  // The settings resolved against the loaded photo's noise estimate in Smart mode; no edit
  // before the photo is loaded or in Lossless mode.
  EnhancementOptions options() const;
  // Loaded, and the enhanced pane shows exactly what `options()` asks for.
  bool isReady() const;
  // Work is under way that the screen waits for: loading, or an enhancement for the current options.
  bool isBusy() const;

 signals:
  // Any of the values above changed.
  void changed();
  // Loading ended: source() is set, or loadError() says why not.
  void loadFinished();
  // An enhancement run left its pause and went to a worker.
  void enhancementStarted();

 private:
  void applyOptions(bool force);
  void restartEnhancement();
  void startEnhancement();
  std::optional<PixelRect> regionToEnhanceFirst() const;
  void showBand(Region band, bool last);
  void cancelLoading();
  void cancelEnhancement();

  Loader loader_;
  std::filesystem::path path_;
  EnhancementOptions chosen_;
  bool smart_ = false;
  EnhancementOptions options_;

  std::shared_ptr<PreviewSource> source_;
  std::shared_ptr<const PreviewPicture> original_;
  std::optional<Rendered> rendered_;
  std::vector<Region> regions_;
  bool detailComplete_ = false;
  VisiblePixels visible_;
  QString loadError_;
  QString filterError_;

  std::shared_ptr<CancellationToken> loadToken_;
  std::shared_ptr<CancellationToken> enhanceToken_;
  QTimer pause_;
};

}  // namespace orbisk::app
