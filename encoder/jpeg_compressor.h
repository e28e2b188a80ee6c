#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "encoder/image_layout.h"

namespace orbisk::encode {

// Writes one progressive JPEG with optimised Huffman tables and no chroma subsampling to a stdio
// stream. Every call to the JPEG compression library, jpegli, lives in jpeg_compressor.cpp.
//
// Use: start, any number of writeSegment, allocateRows, then, while rowsLeft() is not zero, fill
// some of the rows and writeRows them, then finish. Each step returns false after a fatal library
// error, whose message the library has printed on standard error; the compressor is then unusable
// and only its destructor may follow. The stream stays owned by the caller, who closes it after
// the compressor is gone.
//
// Between the last writeRows and finish, the picture is quantised and not yet coded: its
// coefficients can be read (blockRow) for a copy coded by another library (BaselineCopy).
class JPEGCompressor {
 public:
  // `maxMemory` bounds what the library may allocate, in bytes; a picture that would need more
  // fails in start.
  JPEGCompressor(std::FILE* output, size_t maxMemory);
  ~JPEGCompressor();
  JPEGCompressor(const JPEGCompressor&) = delete;
  JPEGCompressor& operator=(const JPEGCompressor&) = delete;

  // Sets the picture up at `quality` (1...100, baseline-sized tables) and writes the file's header
  // segments.
  bool start(const ImageLayout& layout, int quality);
  // Writes an APPn or COM segment after the header segments, before the frame header.
  bool writeSegment(const Segment& segment);
  // Allocates a buffer of `count` rows (1 or more) from the library's per-image memory, one row
  // after another without gaps, so that a band of rows can be filled by one read.
  bool allocateRows(uint32_t count);
  // The buffer's first sample; row `index` starts layout.rowBytes() × index samples later. Valid
  // from allocateRows until finish.
  uint8_t* rows() const;
  uint8_t* row(uint32_t index) const;
  // Rows of the picture not yet written.
  uint32_t rowsLeft() const;
  // Writes the first `count` buffer rows as the picture's next rows; count is at most the
  // buffer's rows and rowsLeft().
  bool writeRows(uint32_t count);
  // The quantised picture, once every row is written (rowsLeft() is 0) and until finish(): the
  // layout given to start(), whose components are coded as 1 gray or 3 YCbCr components, each with
  // its quantisation table (64 values in natural order) and its blocks, blockRows(c) rows of
  // blocksPerRow(c).
  const ImageLayout& layout() const;
  const uint16_t* quantTable(int component) const;
  uint32_t blocksPerRow(int component) const;
  uint32_t blockRows(int component) const;
  // Row `row` of the component's blocks: blocksPerRow() blocks of 64 coefficients, each in zigzag
  // order, valid until the next call. Null after a fatal library error.
  const int16_t* blockRow(int component, uint32_t row);
  // Completes the file (flushing the stream) and releases the library's memory.
  bool finish();
  // Warnings the library has reported so far.
  int warnings() const;
  // The last failed step failed because the picture needs more memory than allowed or available.
  bool ranOutOfMemory() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orbisk::encode
