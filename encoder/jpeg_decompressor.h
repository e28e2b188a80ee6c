#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "encoder/image_layout.h"

namespace orbisk::encode {

// Reads a JPEG from a stdio stream with libjpeg-turbo, as 8-bit gray or RGB rows, keeping every
// application and comment segment whole. Every call to the JPEG decompression library lives in
// jpeg_decompressor.cpp.
//
// Use: readHeader, start, readRow until every row is read, then finish. A step that returns
// false (or HeaderResult::failed) met a fatal library error whose message the library has
// printed on standard error; only the destructor may follow. The stream stays owned by the caller.
class JPEGDecompressor {
 public:
  enum class HeaderResult {
    ok,
    unsupported,  // sample precision other than 8 bits, or colours other than gray, RGB or YCbCr
    failed,
  };

  // `maxMemory` bounds what the library may allocate, in bytes; `maxScans` bounds the number of
  // scans read, so that a small hostile file cannot keep the decoder busy for long.
  JPEGDecompressor(std::FILE* input, size_t maxMemory, int maxScans);
  ~JPEGDecompressor();
  JPEGDecompressor(const JPEGDecompressor&) = delete;
  JPEGDecompressor& operator=(const JPEGDecompressor&) = delete;

  HeaderResult readHeader();
  // After readHeader: the picture's size and the components it decodes to (1 gray, 3 RGB).
  ImageLayout declaredLayout() const;
  // Replaces the memory bound given at construction; takes effect for start.
  void limitMemory(size_t maxMemory);
  // Starts decoding to gray (gray files) or RGB (all others); layout() is valid afterwards.
  bool start();
  ImageLayout layout() const;
  // The saved APPn and COM segments in file order; valid until finish.
  std::vector<Segment> segments() const;
  // Decodes the next row into `row` (layout().rowBytes() samples).
  bool readRow(uint8_t* row);
  // Reads the rest of the file up to its end marker and releases the library's memory.
  bool finish();
  // Warnings the library has reported so far (corrupt or truncated data it worked around).
  int warnings() const;
  // The last failed step failed because the picture needs more memory than allowed or available.
  bool ranOutOfMemory() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orbisk::encode
