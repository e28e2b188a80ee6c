#pragma once

// Files no honest photo folder should hold but any may: crafted JPEGs that cost a decoder far
// more than their size, files of other kinds under a photo's name, and a way to run a program on
// them with a hard bound on its memory and time.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orbisk::testing {

// A progressive gray JPEG of a flat width × height picture whose last scan (an AC refinement
// scan) is repeated until the file holds `scans` scans. Each repeat is a few dozen bytes, yet
// makes a decoder walk every coefficient of every block again: 2000 × 2000 with 499 scans takes
// libjpeg more than a second. The repeats are inconsistent progression, which libjpeg reports
// as a warning only.
std::vector<uint8_t> manyScanJPEG(int width, int height, int scans);

// `jpeg` with another width and height in its frame header; the scan data stays as it was.
std::vector<uint8_t> withDeclaredSize(std::vector<uint8_t> jpeg, int width, int height);

// `jpeg` (ending with its end-of-image marker) with `bytes` zero bytes added to the data of its
// last scan: long enough data for a larger declared picture, which decodes as grey past the real one.
std::vector<uint8_t> withLongerLastScan(std::vector<uint8_t> jpeg, size_t bytes);

// A FIFO and a listening UNIX socket at `path`.
void makeFIFO(const std::filesystem::path& path);
void makeSocket(const std::filesystem::path& path);

// How a program run under bounds ended.
struct BoundedRun {
  bool exited = false;          // false: ended by a signal
  int status = -1;              // exit status, or the signal number
  bool overDeadline = false;    // still running at the deadline: killed then
  std::chrono::milliseconds elapsed{0};
  long maxResidentKiB = 0;      // the largest resident size of the program or a tool it waited for
  std::string standardError;
};

// Runs `program` with `arguments` (argument vector, no shell), its address space limited to
// `addressSpace` bytes (the limit passes to every tool it starts), standard input and output on
// the null device. A program still running at `deadline` is killed.
BoundedRun runBounded(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      uint64_t addressSpace, std::chrono::milliseconds deadline);

}  // namespace orbisk::testing
