#include "Orbisk/cli/progress_line.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "OrbiskCore/model/byte_format.h"
#include "OrbiskCore/platform/file_descriptor.h"

namespace orbisk::Launcher {
namespace {

using Clock = std::chrono::steady_clock;

// A redraw at most this often: a run of many small photos must not flood a slow terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kFallbackColumns = 80;
constexpr const char* kEllipsis = "...";

// One character as it goes to the terminal, and the columns it may take there.
struct Glyph {
  std::string bytes;
  size_t width;
};

// The glyphs of `text`, safe to show: a file name may hold any bytes, and control characters
// (C0, DEL, C1) or ill-formed UTF-8 reaching a terminal could move the cursor or worse, so each of
// those becomes '?'. Width is counted generously (2 for every character from U+1100 on, where
// East Asian wide characters start) so that a line never wraps; it may end a little short instead.
std::vector<Glyph> glyphsOf(const std::string& text) {
  std::vector<Glyph> glyphs;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t codePoint = 0;
    if (lead < 0x80) {
      length = 1;
      codePoint = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
    }
    bool wellFormed = length > 0 && i + length <= text.size();
    for (size_t k = 1; wellFormed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      wellFormed = (next & 0xC0) == 0x80;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    wellFormed = wellFormed && codePoint >= kSmallest[length] && codePoint <= 0x10FFFF &&
                 (codePoint < 0xD800 || codePoint > 0xDFFF);
    if (!wellFormed) {
      glyphs.push_back({"?", 1});
      ++i;
      continue;
    }
    const bool control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
    if (control) {
      glyphs.push_back({"?", 1});
    } else {
      glyphs.push_back({text.substr(i, length), codePoint >= 0x1100 ? size_t{2} : size_t{1}});
    }
    i += length;
  }
  return glyphs;
}

std::string timeLeft(std::chrono::seconds left) {
  const int64_t seconds = std::max<int64_t>(left.count(), 1);
  if (seconds < 60) return "about " + std::to_string(seconds) + " s left";
  const int64_t minutes = (seconds + 59) / 60;
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

int terminalColumns(int descriptor) {
  winsize size{};
  if (::ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kFallbackColumns;
}

}  // namespace

ProgressLine::ProgressLine(int descriptor, bool enabled)
    : descriptor_(descriptor), active_(enabled && ::isatty(descriptor) == 1) {}

ProgressLine::~ProgressLine() { clear(); }

std::string ProgressLine::text(int64_t done, int64_t total, int64_t bytesSaved, std::chrono::seconds left,
                               bool leftKnown, const std::string& currentPhoto, int columns) {
  std::string line = std::to_string(done) + " of " + std::to_string(total) + (total == 1 ? " photo" : " photos");
  line += ", " + ByteFormat::string(std::max<int64_t>(bytesSaved, 0)) + " saved";
  if (leftKnown && done < total) line += ", " + timeLeft(left);
  // Drawing into the last column makes some terminals wrap at once.
  const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
  if (line.size() > room) return line.substr(0, room);
  if (currentPhoto.empty()) return line;

  line += ": ";
  const std::vector<Glyph> name = glyphsOf(currentPhoto);
  size_t nameWidth = 0;
  for (const Glyph& glyph : name) nameWidth += glyph.width;
  size_t available = room - std::min(room, line.size());
  if (nameWidth <= available) {
    for (const Glyph& glyph : name) line += glyph.bytes;
    return line;
  }
  // The end of a path says most about it: keep its tail after an ellipsis.
  const size_t ellipsis = std::char_traits<char>::length(kEllipsis);
  if (available <= ellipsis) return line.substr(0, line.size() - 2);
  available -= ellipsis;
  size_t first = name.size();
  size_t width = 0;
  while (first > 0 && width + name[first - 1].width <= available) width += name[--first].width;
  line += kEllipsis;
  for (size_t i = first; i < name.size(); ++i) line += name[i].bytes;
  return line;
}

void ProgressLine::scanning() {
  if (!active_) return;
  const std::lock_guard lock(mutex_);
  scanning_ = true;
  drawLocked(true);
}

void ProgressLine::begin(int64_t total) {
  if (!active_) return;
  const std::lock_guard lock(mutex_);
  scanning_ = false;
  total_ = total;
  begun_ = Clock::now();
  drawLocked(true);
}

void ProgressLine::started(const InputFile& photo) {
  if (!active_) return;
  const std::lock_guard lock(mutex_);
  current_ = photo.relativePath.empty() ? photo.path.filename().string() : photo.relativePath;
  drawLocked(false);
}

void ProgressLine::finished(const OptimizationResult& result) {
  if (!active_) return;
  const std::lock_guard lock(mutex_);
  ++done_;
  if (result.status() != ResultStatus::failed) bytesSaved_ += result.originalBytes() - result.outputBytes();
  drawLocked(false);
}

void ProgressLine::printAbove(const std::string& text) {
  if (!active_) {
    writeLocked(text);
    return;
  }
  const std::lock_guard lock(mutex_);
  const bool wasDrawn = drawnWidth_ > 0;
  clearLocked();
  writeLocked(text);
  if (wasDrawn) drawLocked(true);
}

bool ProgressLine::printAboveWith(bool sameTerminal, const std::function<bool()>& write) {
  if (!active_ || !sameTerminal) return write();
  const std::lock_guard lock(mutex_);
  const bool wasDrawn = drawnWidth_ > 0;
  clearLocked();
  const bool written = write();
  if (wasDrawn) drawLocked(true);
  return written;
}

void ProgressLine::clear() {
  if (!active_) return;
  const std::lock_guard lock(mutex_);
  clearLocked();
}

void ProgressLine::drawLocked(bool force) {
  const auto now = Clock::now();
  if (!force && drawnWidth_ > 0 && now - lastDrawn_ < kRedrawInterval) return;
  lastDrawn_ = now;
  const int columns = terminalColumns(descriptor_);
  std::string line;
  if (scanning_) {
    line = std::string("Looking for photos...").substr(0, static_cast<size_t>(std::max(columns - 1, 0)));
  } else {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - begun_);
    const bool leftKnown = done_ > 0;
    const auto left = leftKnown ? std::chrono::seconds(elapsed.count() * (total_ - done_) / done_) : std::chrono::seconds(0);
    line = text(done_, total_, bytesSaved_, left, leftKnown, current_, columns);
  }
  size_t width = 0;
  for (const Glyph& glyph : glyphsOf(line)) width += glyph.width;
  // Blanks cover whatever of the previous, longer line would otherwise remain. The cursor is left at
  // the start of the line, so that a line another program writes to the same terminal (standard
  // output piped through a pager or filter that prints here) covers this one instead of following it.
  std::string bytes = "\r" + line;
  if (drawnWidth_ > width) bytes += std::string(drawnWidth_ - width, ' ') + "\r" + line;
  writeLocked(bytes + "\r");
  drawnWidth_ = std::max<size_t>(width, 1);
}

void ProgressLine::clearLocked() {
  if (drawnWidth_ == 0) return;
  writeLocked("\r" + std::string(drawnWidth_, ' ') + "\r");
  drawnWidth_ = 0;
}

void ProgressLine::writeLocked(const std::string& bytes) {
  // A terminal that refuses the line loses only the progress shown on it.
  (void)writeAll(descriptor_, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace orbisk::Launcher
