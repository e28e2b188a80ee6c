#include "Orbisk/app/preview/preview_controller.h"

#include <exception>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/preview/detail_bands.h"
#include "OrbiskCore/preview/preview_loader.h"

namespace orbisk::app {
namespace {

// Preview work comes before anything else queued on the shared pool: the user is watching.
constexpr int kPreviewPriority = 10;

QString describe(const std::exception& error) { return QString::fromStdString(describeError(error)); }

// Hands `value` to `deliver` on the GUI thread unless `token` was cancelled by then or the
// controller is gone. The application object is the long-lived context of the queued call, so
// nothing is posted to an object that may already be destroyed.
template <class Value, class Deliver>
void post(QPointer<PreviewController> weak, std::shared_ptr<CancellationToken> token, Value value, Deliver deliver) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak, token = std::move(token), value = std::move(value), deliver = std::move(deliver)]() mutable {
        if (weak && !token->isCancelled()) deliver(*weak, std::move(value));
      },
      Qt::QueuedConnection);
}

// Runs `work` on a worker and posts its outcome to `deliver`.
template <class Work, class Deliver>
void runAndDeliver(PreviewController* controller, std::shared_ptr<CancellationToken> token, Work work,
                   Deliver deliver) {
  QPointer<PreviewController> weak(controller);
  QThreadPool::globalInstance()->start(
      [weak, token = std::move(token), work = std::move(work), deliver = std::move(deliver)]() mutable {
        auto outcome = work(*token);
        post(weak, token, std::move(outcome), std::move(deliver));
      },
      kPreviewPriority);
}

// What a worker hands back: a value, or the text of the error that stopped it (empty for a
// cancellation, which is never reported).
template <class Value>
struct Outcome {
  std::optional<Value> value;
  QString error;
};

template <class Value, class Work>
Outcome<Value> attempt(Work&& work) {
  try {
    return {work(), {}};
  } catch (const CancellationError&) {
    return {};
  } catch (const std::exception& error) {
    return {std::nullopt, describe(error)};
  }
}

struct Loaded {
  std::shared_ptr<PreviewSource> source;
  std::shared_ptr<const PreviewPicture> picture;
};

bool contains(const PixelRect& outer, const PixelRect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

}  // namespace

PreviewController::PreviewController(Loader loader, QObject* parent)
    : QObject(parent), loader_(loader ? std::move(loader) : Loader(PhotoEnhancer::loadPreviewImage)) {
  pause_.setSingleShot(true);
  pause_.setInterval(kSettlePause);
  // A coarse timer may fire several milliseconds late, and the detail on show waits for this one.
  pause_.setTimerType(Qt::PreciseTimer);
  connect(&pause_, &QTimer::timeout, this, &PreviewController::startEnhancement);
}

PreviewController::~PreviewController() { stop(); }

void PreviewController::stop() {
  cancelLoading();
  cancelEnhancement();
}

void PreviewController::cancelLoading() {
  if (loadToken_) loadToken_->cancel();
  loadToken_.reset();
}

void PreviewController::cancelEnhancement() {
  pause_.stop();
  if (enhanceToken_) enhanceToken_->cancel();
  enhanceToken_.reset();
}

void PreviewController::open(const std::filesystem::path& path) {
  stop();
  path_ = path;
  source_.reset();
  original_.reset();
  rendered_.reset();
  regions_.clear();
  detailComplete_ = false;
  loadError_.clear();
  filterError_.clear();
  options_ = {};

  loadToken_ = std::make_shared<CancellationToken>();
  runAndDeliver(
      this, loadToken_,
      [loader = loader_, path](const CancellationToken& token) {
        return attempt<Loaded>([&] {
          std::shared_ptr<PreviewSource> source = loader(path, token);
          std::shared_ptr<const PreviewPicture> picture = PreviewPicture::make(source->image());
          token.check();
          return Loaded{std::move(source), std::move(picture)};
        });
      },
      [](PreviewController& self, Outcome<Loaded> outcome) {
        self.loadToken_.reset();
        if (outcome.value) {
          self.source_ = std::move(outcome.value->source);
          self.original_ = std::move(outcome.value->picture);
        } else {
          self.loadError_ = outcome.error;
        }
        emit self.loadFinished();
        self.applyOptions(true);
      });
  emit changed();
}

void PreviewController::setSettings(const EnhancementOptions& chosen, bool smart) {
  chosen_ = chosen;
  smart_ = smart;
  applyOptions(false);
}

EnhancementOptions PreviewController::options() const { return options_; }

void PreviewController::applyOptions(bool force) {
  const EnhancementOptions options = source_ && smart_ ? chosen_.resolved(source_->noiseEstimate()) : EnhancementOptions();
  if (!force && options == options_) return;
  options_ = options;
  restartEnhancement();
}

void PreviewController::restartEnhancement() {
  cancelEnhancement();
  filterError_.clear();
  detailComplete_ = false;
  if (!source_ || !options_.isEnabled()) {
    rendered_.reset();
    regions_.clear();
  } else {
    pause_.start();
  }
  emit changed();
}

std::optional<PixelRect> PreviewController::regionToEnhanceFirst() const {
  if (!visible_ || !source_) return std::nullopt;
  const std::optional<PixelRect> visible = visible_();
  if (!visible || visible->width <= 0 || visible->height <= 0) return std::nullopt;
  const double photo = static_cast<double>(source_->image().width()) * source_->image().height();
  const double shown = static_cast<double>(visible->width) * static_cast<double>(visible->height);
  if (shown > kMostRegionShare * photo) return std::nullopt;
  return visible;
}

void PreviewController::startEnhancement() {
  if (!source_ || !options_.isEnabled()) return;
  enhanceToken_ = std::make_shared<CancellationToken>();
  const EnhancementOptions options = options_;
  const std::optional<PixelRect> region = regionToEnhanceFirst();
  runAndDeliver(
      this, enhanceToken_,
      [weak = QPointer<PreviewController>(this), run = enhanceToken_, source = source_, options,
       region](const CancellationToken& token) {
        return attempt<std::shared_ptr<const PreviewPicture>>([&] {
          // The detail on show first, band by band from its middle: each band is on screen while
          // the next is made, and all of them together are a small part of the whole photo.
          const std::vector<PixelRect> bands = region ? detailBands(*region, kBandPixels) : std::vector<PixelRect>();
          for (size_t i = 0; i < bands.size(); ++i) {
            Region band{options, bands[i], PreviewPicture::make(source->enhancedRegion(options, bands[i], token))};
            const bool last = i + 1 == bands.size();
            post(weak, run, std::move(band),
                 [last](PreviewController& self, Region made) { self.showBand(std::move(made), last); });
          }
          return PreviewPicture::make(source->enhanced(options, token));
        });
      },
      [options](PreviewController& self, Outcome<std::shared_ptr<const PreviewPicture>> outcome) {
        self.enhanceToken_.reset();
        self.regions_.clear();
        self.detailComplete_ = false;
        if (outcome.value) {
          self.rendered_ = Rendered{options, std::move(*outcome.value)};
        } else {
          self.filterError_ = outcome.error;
          self.rendered_.reset();
        }
        emit self.changed();
      });
  emit enhancementStarted();
}

void PreviewController::showBand(Region band, bool last) {
  // An older piece wholly under the new band can no longer be seen: the same band of an earlier
  // run, in the common case of a detail that did not move between two changes.
  std::erase_if(regions_, [&band](const Region& older) { return contains(band.where, older.where); });
  regions_.push_back(std::move(band));
  if (last) {
    // The detail is whole: what is left of earlier runs' pieces lies under it or beside it, where
    // the panes no longer look since they were moved.
    std::erase_if(regions_, [this](const Region& piece) { return piece.options != options_; });
    detailComplete_ = true;
  }
  emit changed();
}

std::shared_ptr<const PreviewPicture> PreviewController::shownAfter() const {
  if (!options_.isEnabled()) return original_;
  return rendered_ ? rendered_->picture : nullptr;
}

std::vector<PreviewController::Region> PreviewController::shownRegions() const {
  if (!options_.isEnabled()) return {};
  return regions_;
}

bool PreviewController::isReady() const {
  if (!source_) return false;
  return !options_.isEnabled() || (rendered_ && rendered_->options == options_);
}

bool PreviewController::isBusy() const {
  return hasPhoto() && !isReady() && loadError_.isEmpty() && filterError_.isEmpty();
}

}  // namespace orbisk::app
