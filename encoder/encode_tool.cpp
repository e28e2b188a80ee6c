#include "encoder/encode_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "encoder/baseline_copy.h"
#include "encoder/image_layout.h"
#include "encoder/jpeg_compressor.h"
#include "encoder/jpeg_decompressor.h"

namespace orbisk::encode {
namespace {

constexpr long kMinQuality = 1;
constexpr long kMaxQuality = 100;
// The largest width or height either JPEG library accepts.
constexpr unsigned long kMaxDimension = 65500;

// Rows pass from the input to the encoder in bands of about this many bytes (at least one row): one
// read of the raw file per band instead of one per row, in a buffer that stays in the processor's
// cache.
constexpr size_t kBandBytes = size_t{256} << 10;
// The stdio buffers of a JPEG input and of the output: the libraries move 4 KiB at a time, which
// would otherwise be one system call each.
constexpr size_t kStreamBuffer = size_t{256} << 10;

// The encoder writes its own JFIF APP0, and an Adobe APP14 describes the old file's colour
// transform, which the new file does not share; every other APPn and COM segment is carried over.
constexpr int kAPP0 = 0xE0;
constexpr int kAPP14 = 0xEE;

// The option that asks for a baseline copy of OUTPUT, and its file.
constexpr const char* kBaselineCopyOption = "--baseline-copy";

struct Args {
  const char* input = nullptr;
  const char* output = nullptr;
  int quality = 0;
  // Raw input only; these are checked after the files are opened.
  bool raw = false;
  const char* mode = nullptr;
  const char* width = nullptr;
  const char* height = nullptr;
  // Where the baseline copy goes; null when none is asked for.
  const char* baselineCopy = nullptr;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A whole decimal integer in `min`...`max`; strtol's leading blanks and sign are accepted,
// nothing may follow the digits.
std::optional<long> parseQuality(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < kMinQuality || value > kMaxQuality) return std::nullopt;
  return value;
}

// A whole decimal integer in 1...kMaxDimension. strtoul would turn a minus sign into a wrapped
// value ("-18446744073709551615" reads as 1), so a negative text is refused outright.
std::optional<uint32_t> parseDimension(const char* text) {
  const char* digits = text;
  while (std::isspace(static_cast<unsigned char>(*digits))) ++digits;
  if (*digits == '-') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < 1 || value > kMaxDimension) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// The argument count and QUALITY, the checks made before any file is touched.
std::optional<Args> parseArgs(int argc, char** argv) {
  int count = argc - 1;
  Args args;
  if (count >= 5 && std::strcmp(argv[count - 1], kBaselineCopyOption) == 0) {
    args.baselineCopy = argv[count];
    count -= 2;
  }
  if (count != 3 && count != 6) return std::nullopt;
  args.input = argv[1];
  args.output = argv[2];
  const std::optional<long> quality = parseQuality(argv[3]);
  if (!quality) return std::nullopt;
  args.quality = static_cast<int>(*quality);
  if (count == 6) {
    args.raw = true;
    args.mode = argv[4];
    args.width = argv[5];
    args.height = argv[6];
  }
  return args;
}

// MODE, WIDTH and HEIGHT of the raw form.
std::optional<ImageLayout> parseRawLayout(const Args& args) {
  ImageLayout layout;
  if (std::strcmp(args.mode, "--rgb") == 0) {
    layout.components = 3;
  } else if (std::strcmp(args.mode, "--gray") == 0) {
    layout.components = 1;
  } else {
    return std::nullopt;
  }
  const std::optional<uint32_t> width = parseDimension(args.width);
  if (!width) return std::nullopt;
  const std::optional<uint32_t> height = parseDimension(args.height);
  if (!height) return std::nullopt;
  layout.width = *width;
  layout.height = *height;
  return layout;
}

// INPUT's open descriptor and its size when it was opened: nothing beyond that size is ever read,
// so a file that is still being written cannot keep the tool reading.
class Input {
 public:
  Input() = default;
  Input(int descriptor, off_t size) : descriptor_(descriptor), size_(size) {}
  Input(Input&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}
  Input& operator=(Input&&) = delete;
  ~Input() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  bool valid() const { return descriptor_ >= 0; }
  off_t size() const { return size_; }
  int release() { return std::exchange(descriptor_, -1); }

  // Reads exactly `bytes` bytes at the current position; false on an error or a short file.
  bool readExactly(uint8_t* buffer, size_t bytes) const {
    while (bytes > 0) {
      const ssize_t got = ::read(descriptor_, buffer, bytes);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buffer += got;
      bytes -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int descriptor_ = -1;
  off_t size_ = 0;
};

// A stdio stream over INPUT for the JPEG decoder, ending where the file ended when it was opened.
struct BoundedInput {
  int descriptor = -1;
  off_t size = 0;
  off_t position = 0;
};

ssize_t readBounded(void* cookie, char* buffer, size_t size) {
  auto* input = static_cast<BoundedInput*>(cookie);
  const size_t left = static_cast<size_t>(input->size - input->position);
  for (;;) {
    const ssize_t got = ::read(input->descriptor, buffer, std::min(size, left));
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) input->position += got;
    return got;
  }
}

int seekBounded(void* cookie, off64_t* offset, int whence) {
  auto* input = static_cast<BoundedInput*>(cookie);
  const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? input->position : input->size;
  const off_t target = base + static_cast<off_t>(*offset);
  if (target < 0 || ::lseek(input->descriptor, std::min(target, input->size), SEEK_SET) < 0) return -1;
  input->position = std::min(target, input->size);
  *offset = input->position;
  return 0;
}

int closeBounded(void* cookie) {
  auto* input = static_cast<BoundedInput*>(cookie);
  const int result = ::close(input->descriptor);
  delete input;
  return result;
}

// The stream owns the descriptor from here on; null (and the descriptor closed) when it cannot
// be made.
std::FILE* streamOver(Input input) {
  auto* cookie = new BoundedInput{input.release(), input.size(), 0};
  std::FILE* file = fopencookie(cookie, "rb", {readBounded, nullptr, seekBounded, closeBounded});
  if (file == nullptr) closeBounded(cookie);
  return file;
}

// Opens INPUT for reading without ever blocking (a FIFO under a photo's name would otherwise wait
// for a writer forever) and without changing its access time where that is permitted. Only a
// regular file is accepted, checked on the open descriptor; anything else is an invalid Input,
// like a file that cannot be opened.
Input openInput(const char* path, struct stat& status) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int descriptor = ::open(path, kFlags | O_NOATIME);
  if (descriptor < 0 && errno == EPERM) descriptor = ::open(path, kFlags);
  if (descriptor < 0) return {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return {};
  }
  return {descriptor, status.st_size};
}

// Whether `outputPath` is an existing name (a hard or symbolic link, or the same path) of the
// input file, which opening the output for writing would truncate.
bool namesInput(const char* inputPath, const struct stat* opened, const char* outputPath) {
  struct stat inputStat {};
  if (opened != nullptr) {
    inputStat = *opened;
  } else if (stat(inputPath, &inputStat) != 0) {
    return false;
  }
  struct stat outputStat {};
  if (stat(outputPath, &outputStat) != 0) return false;
  return inputStat.st_dev == outputStat.st_dev && inputStat.st_ino == outputStat.st_ino;
}

// Closes the baseline copy once it is complete and tells the caller so; false when the close failed.
using CopyComplete = std::function<bool()>;

uint32_t bandRows(const ImageLayout& layout) {
  const size_t rows = std::max<size_t>(kBandBytes / std::max<size_t>(layout.rowBytes(), 1), 1);
  return static_cast<uint32_t>(std::min<size_t>(rows, layout.height));
}

// Writes COPY, the baseline copy of the picture `compressor` has quantised, then completes it and
// signals it: unless a library warned (`warned`, or the copy's own writer), which fails the run.
// The copy's memory is released before the compressor goes on to code its own file.
int writeBaselineCopy(JPEGCompressor& compressor, const std::vector<Segment>& segments, std::FILE* copy,
                      const CopyComplete& copyComplete, size_t memoryLimit, bool warned) {
  BaselineCopy baseline(copy, memoryLimit);
  if (!baseline.write(compressor, segments)) return baseline.ranOutOfMemory() ? kTooLarge : kDataError;
  if (warned || baseline.warnings() > 0) return kDataError;
  return copyComplete() ? kWritten : kDataError;
}

// Encodes headerless samples, read straight from INPUT's descriptor a band at a time. Returns the
// exit status, before OUTPUT is closed.
int encodeRaw(const Args& args, const Input& input, std::FILE* output, std::FILE* copy, const CopyComplete& copyComplete,
              const Limits& limits) {
  const std::optional<ImageLayout> layout = parseRawLayout(args);
  if (!layout) return kCommandLineError;
  const uint64_t expected = uint64_t{layout->width} * layout->height * static_cast<uint64_t>(layout->components);
  if (input.size() < 0 || static_cast<uint64_t>(input.size()) != expected) return kDataError;

  const size_t memoryLimit = memoryLimitFor(*layout, limits);
  JPEGCompressor compressor(output, memoryLimit);
  const auto failed = [&] { return compressor.ranOutOfMemory() ? kTooLarge : kDataError; };
  const uint32_t band = bandRows(*layout);
  if (!compressor.start(*layout, args.quality) || !compressor.allocateRows(band)) return failed();
  while (const uint32_t left = compressor.rowsLeft()) {
    const uint32_t count = std::min(left, band);
    if (!input.readExactly(compressor.rows(), layout->rowBytes() * count)) return kDataError;
    if (!compressor.writeRows(count)) return failed();
  }
  // The copy is completed first: the progressive output's passes over the coefficients take longer
  // than the whole copy, and its reader may look at it meanwhile.
  if (copy != nullptr) {
    const int status = writeBaselineCopy(compressor, {}, copy, copyComplete, memoryLimit, compressor.warnings() > 0);
    if (status != kWritten) return status;
  }
  if (!compressor.finish()) return failed();
  return compressor.warnings() > 0 ? kDataError : kWritten;
}

// Re-encodes a JPEG row by row, carrying its segments. Returns the exit status, before OUTPUT
// is closed.
int transcode(const Args& args, Input input, std::FILE* output, std::FILE* copy, const CopyComplete& copyComplete,
              const Limits& limits) {
  // The buffer outlives the stream, which the decompressor reads until it is gone.
  std::vector<char> buffer(kStreamBuffer);
  const File stream(streamOver(std::move(input)));
  if (!stream) return kCommandLineError;
  std::setvbuf(stream.get(), buffer.data(), _IOFBF, buffer.size());
  JPEGDecompressor decompressor(stream.get(), limits.maxMemory, limits.maxScans);
  switch (decompressor.readHeader()) {
    case JPEGDecompressor::HeaderResult::ok: break;
    case JPEGDecompressor::HeaderResult::unsupported: return kUnsupportedJPEG;
    case JPEGDecompressor::HeaderResult::failed: return decompressor.ranOutOfMemory() ? kTooLarge : kDataError;
  }
  // The decoder of a progressive input keeps at most as many coefficients as the encoder.
  const size_t memoryLimit = memoryLimitFor(decompressor.declaredLayout(), limits);
  decompressor.limitMemory(memoryLimit);
  const auto decoderFailed = [&] { return decompressor.ranOutOfMemory() ? kTooLarge : kDataError; };
  if (!decompressor.start()) return decoderFailed();

  JPEGCompressor compressor(output, memoryLimit);
  const auto encoderFailed = [&] { return compressor.ranOutOfMemory() ? kTooLarge : kDataError; };
  if (!compressor.start(decompressor.layout(), args.quality)) return encoderFailed();
  std::vector<Segment> carried;
  for (const Segment& segment : decompressor.segments()) {
    if (segment.code == kAPP0 || segment.code == kAPP14) continue;
    if (!compressor.writeSegment(segment)) return encoderFailed();
    carried.push_back(segment);
  }
  const uint32_t band = bandRows(decompressor.layout());
  if (!compressor.allocateRows(band)) return encoderFailed();
  while (const uint32_t left = compressor.rowsLeft()) {
    const uint32_t count = std::min(left, band);
    for (uint32_t i = 0; i < count; ++i) {
      if (!decompressor.readRow(compressor.row(i))) return decoderFailed();
    }
    if (!compressor.writeRows(count)) return encoderFailed();
  }
  if (!decompressor.finish()) return decoderFailed();
  // The copy is completed first, as in encodeRaw.
  if (copy != nullptr) {
    const int status = writeBaselineCopy(compressor, carried, copy, copyComplete, memoryLimit,
                                         decompressor.warnings() > 0 || compressor.warnings() > 0);
    if (status != kWritten) return status;
  }
  if (!compressor.finish()) return encoderFailed();
  return decompressor.warnings() > 0 || compressor.warnings() > 0 ? kDataError : kWritten;
}

}  // namespace

Limits machineLimits() {
  // The same share of memory that the application's batch admits photos against.
  constexpr uint64_t kSmallMachineMemory = uint64_t{1} << 30;
  constexpr uint64_t kSmallMachineBudget = uint64_t{256} << 20;
  Limits limits;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return limits;
  const uint64_t physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  const uint64_t budget = physical <= kSmallMachineMemory ? kSmallMachineBudget : physical / 4;
  // Never beyond what every JPEG reader of Orbisk may spend: that holds a colour picture of the
  // largest size the application decodes, and a hostile header claiming more is refused however
  // much memory the machine has.
  limits.maxMemory = static_cast<size_t>(
      std::clamp<uint64_t>(budget, limits.minMemory, static_cast<uint64_t>(kMaxJPEGMemory)));
  return limits;
}

size_t memoryLimitFor(const ImageLayout& layout, const Limits& limits) {
  // Every 8 x 8 block of every component at full resolution: its 64 coefficients of 2 bytes each,
  // which the progressive encoder keeps, and the symbols jpegli codes them as, held for every scan
  // until the Huffman tables are chosen. Those take at most about three times the coefficients
  // again (random samples at quality 100: 516 bytes a block in all; a photo at quality 72...99:
  // 170...200). Plus room for the library's row buffers and tables.
  constexpr uint64_t kBlockBytes = 64 * 2 * 4;
  constexpr uint64_t kOverhead = uint64_t{64} << 20;
  const uint64_t blocks = (uint64_t{layout.width} + 7) / 8 * ((uint64_t{layout.height} + 7) / 8);
  const uint64_t needed = blocks * static_cast<uint64_t>(std::max(layout.components, 1)) * kBlockBytes + kOverhead;
  return static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(needed, limits.minMemory), limits.maxMemory));
}

int Main(int argc, char** argv) { return Main(argc, argv, machineLimits(), STDOUT_FILENO); }

int Main(int argc, char** argv, const Limits& limits, int copySignal) {
  const std::optional<Args> args = parseArgs(argc, argv);
  if (!args) return kCommandLineError;

  // Both files are opened before either is checked, so OUTPUT exists even when INPUT is missing;
  // but OUTPUT is never opened (and truncated) when it is the input under another name.
  struct stat inputStat {};
  Input input = openInput(args->input, inputStat);
  if (namesInput(args->input, input.valid() ? &inputStat : nullptr, args->output)) return kCommandLineError;
  // The buffer outlives the stream, which is closed (and flushed) before the buffer goes.
  std::vector<char> outputBuffer(kStreamBuffer);
  File output(std::fopen(args->output, "wb"));
  if (!input.valid() || !output) return kCommandLineError;
  std::setvbuf(output.get(), outputBuffer.data(), _IOFBF, outputBuffer.size());
  // The copy is opened once OUTPUT exists, so that it cannot name OUTPUT (or INPUT) either.
  std::vector<char> copyBuffer;
  File copy;
  if (args->baselineCopy != nullptr) {
    if (namesInput(args->input, &inputStat, args->baselineCopy) || namesInput(args->output, nullptr, args->baselineCopy)) {
      return kCommandLineError;
    }
    copyBuffer.resize(kStreamBuffer);
    copy.reset(std::fopen(args->baselineCopy, "wb"));
    if (!copy) return kCommandLineError;
    std::setvbuf(copy.get(), copyBuffer.data(), _IOFBF, copyBuffer.size());
  }

  // Only a closed file is a written one: a failed close may have lost buffered bytes.
  const CopyComplete copyComplete = [&] {
    if (std::fclose(copy.release()) != 0) return false;
    if (copySignal >= 0) {
      // A reader that has gone away is no failure of the tool's.
      std::signal(SIGPIPE, SIG_IGN);
      const char ready = kCopyCompleteSignal;
      while (::write(copySignal, &ready, 1) < 0 && errno == EINTR) {
      }
    }
    return true;
  };
  const int status = args->raw ? encodeRaw(*args, input, output.get(), copy.get(), copyComplete, limits)
                               : transcode(*args, std::move(input), output.get(), copy.get(), copyComplete, limits);
  if (status != kWritten) return status;
  if (std::fclose(output.release()) != 0) return kDataError;
  return kWritten;
}

}  // namespace orbisk::encode
