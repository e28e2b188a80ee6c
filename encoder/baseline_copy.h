#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "encoder/image_layout.h"
#include "encoder/jpeg_compressor.h"

namespace orbisk::encode {

// A baseline JPEG of the coefficients a JPEGCompressor has quantised, coded with the standard
// Huffman tables by libjpeg-turbo: the same frame, quantisation and segments as the compressor's
// own (progressive) file, so it decodes to exactly that file's pixels, several times faster, and
// costs no second quantisation of the picture. Every call to libjpeg-turbo's compression interface
// lives in baseline_copy.cpp.
//
// write() returns false after a fatal library error, whose message the library has printed on
// standard error; only the destructor may follow. The stream stays owned by the caller, who closes
// it after the copy is gone.
class BaselineCopy {
 public:
  // `maxMemory` bounds what the library may allocate, in bytes (the copy holds one row of blocks of
  // each component, read from the compressor as the library codes it).
  BaselineCopy(std::FILE* output, size_t maxMemory);
  ~BaselineCopy();
  BaselineCopy(const BaselineCopy&) = delete;
  BaselineCopy& operator=(const BaselineCopy&) = delete;

  // Writes the whole copy of `source`'s picture, whose rows have all been written and which is not
  // finished yet, with `segments` after the header segments, and flushes the stream.
  bool write(JPEGCompressor& source, const std::vector<Segment>& segments);
  // Warnings the library has reported so far.
  int warnings() const;
  // write() failed because the copy needs more memory than allowed or available.
  bool ranOutOfMemory() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orbisk::encode
