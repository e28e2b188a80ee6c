#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "encoder/image_layout.h"

namespace orbisk::encode {

// Writes one JPEG with no chroma subsampling to a stdio stream: progressive with optimised Huffman
// tables (the file that is kept), or baseline with the standard tables (a copy of the same
// coefficients that decodes several times faster). Every call to the JPEG compression library,
// jpegli, lives in jpeg_compressor.cpp.
//
// Use: start, any number of writeSegment, allocateRows, then, while rowsLeft() is not zero, fill
// some of the rows and writeRows them, then finish. Each step returns false after a fatal library error, whose message the library
// has printed on standard error; the compressor is then unusable and only its destructor may
// follow. The stream stays owned by the caller, who closes it after the compressor is gone.
class JPEGCompressor {
 public:
  enum class Coding {
    progressive,  // optimised Huffman tables, the library's simple progression
    baseline,     // one interleaved scan with the standard Huffman tables
  };

  // `maxMemory` bounds what the library may allocate, in bytes; a picture that would need more
  // fails in start.
  JPEGCompressor(std::FILE* output, size_t maxMemory);
  ~JPEGCompressor();
  JPEGCompressor(const JPEGCompressor&) = delete;
  JPEGCompressor& operator=(const JPEGCompressor&) = delete;

  // Sets the picture up at `quality` (1...100, baseline-sized tables) and writes the file's header
  // segments. Two compressors started with the same layout and quality and given the same rows
  // quantise them to the same coefficients, whatever their coding.
  bool start(const ImageLayout& layout, int quality, Coding coding = Coding::progressive);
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
  // Writes the first `count` rows of `source`'s buffer (same layout) as this picture's next rows,
  // without copying them; the rows are only read.
  bool writeRowsOf(const JPEGCompressor& source, uint32_t count);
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
