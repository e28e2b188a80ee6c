#pragma once

// Helpers shared by the encoder tool's tests: running the built program and reading back the
// frame of a JPEG it wrote.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "encoder/encode_tool.h"

extern char** environ;

namespace orbisk::testing {

// How a run of the encoder program ended.
struct EncoderRun {
  bool exited = false;  // false: ended by a signal
  int status = -1;
};

// Runs the built orbisk-encode with `arguments` (argument vector, no shell). Standard input is
// the null device; standard output and standard error go to the named files.
inline EncoderRun runEncoder(const std::vector<std::string>& arguments, const std::string& outputPath = "/dev/null",
                             const std::string& errorPath = "/dev/null") {
  std::vector<std::string> words = {ORBISK_ENCODER};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + words[0]);
  int wait = 0;
  while (waitpid(pid, &wait, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  EncoderRun run;
  run.exited = WIFEXITED(wait);
  run.status = run.exited ? WEXITSTATUS(wait) : WTERMSIG(wait);
  return run;
}

// Runs the tool's Main in this process with `arguments` (argument zero added).
inline int runInProcess(const std::vector<std::string>& arguments, const encode::Limits& limits = {}) {
  std::vector<std::string> words = {"orbisk-encode"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return encode::Main(static_cast<int>(words.size()), argv.data(), limits);
}

// The frame of a JPEG as its header describes it.
struct JPEGFrame {
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
  J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
  std::vector<int> horizontalSampling;
  std::vector<int> verticalSampling;
};

namespace detail {
struct FrameErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
inline void frameErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<FrameErrors*>(info->err)->jump, 1); }
// Fenced: nothing with a destructor lives in this frame.
inline bool readFrame(const std::vector<uint8_t>& jpeg, JPEGFrame* frame, std::vector<int>* sampling) {
  jpeg_decompress_struct cinfo{};
  FrameErrors errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = frameErrorExit;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  frame->width = static_cast<int>(cinfo.image_width);
  frame->height = static_cast<int>(cinfo.image_height);
  frame->components = cinfo.num_components;
  frame->progressive = cinfo.progressive_mode != FALSE;
  frame->colorSpace = cinfo.jpeg_color_space;
  for (int c = 0; c < cinfo.num_components && c < 4; ++c) {
    (*sampling)[2 * c] = cinfo.comp_info[c].h_samp_factor;
    (*sampling)[2 * c + 1] = cinfo.comp_info[c].v_samp_factor;
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}
}  // namespace detail

inline JPEGFrame readFrame(const std::vector<uint8_t>& jpeg) {
  JPEGFrame frame;
  std::vector<int> sampling(8, 0);
  if (!detail::readFrame(jpeg, &frame, &sampling)) throw std::runtime_error("readFrame: not a JPEG");
  for (int c = 0; c < frame.components && c < 4; ++c) {
    frame.horizontalSampling.push_back(sampling[2 * c]);
    frame.verticalSampling.push_back(sampling[2 * c + 1]);
  }
  return frame;
}

// Offset of the first marker `code` before the first scan's data, or npos.
inline size_t findMarker(const std::vector<uint8_t>& jpeg, int code) {
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    if (jpeg[pos + 1] == code) return pos;
    if (jpeg[pos + 1] == 0xDA || jpeg[pos + 1] == 0xD9) break;
    pos += 2 + (static_cast<size_t>(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
  }
  return std::string::npos;
}

// The same JPEG claiming another frame size (its scan data no longer matches).
inline std::vector<uint8_t> withFrameSize(std::vector<uint8_t> jpeg, int width, int height) {
  size_t frame = findMarker(jpeg, 0xC0);
  if (frame == std::string::npos) frame = findMarker(jpeg, 0xC2);
  if (frame == std::string::npos) throw std::runtime_error("withFrameSize: no frame header");
  jpeg[frame + 5] = static_cast<uint8_t>(height >> 8);
  jpeg[frame + 6] = static_cast<uint8_t>(height);
  jpeg[frame + 7] = static_cast<uint8_t>(width >> 8);
  jpeg[frame + 8] = static_cast<uint8_t>(width);
  return jpeg;
}

// The first `keep` bytes of the first scan's data, after everything up to it.
inline std::vector<uint8_t> cutInFirstScan(const std::vector<uint8_t>& jpeg, size_t keep) {
  const size_t scan = findMarker(jpeg, 0xDA);
  if (scan == std::string::npos) throw std::runtime_error("cutInFirstScan: no scan");
  const size_t data = scan + 2 + (static_cast<size_t>(jpeg[scan + 2]) << 8 | jpeg[scan + 3]);
  return {jpeg.begin(), jpeg.begin() + static_cast<long>(std::min(jpeg.size(), data + keep))};
}

}  // namespace orbisk::testing
