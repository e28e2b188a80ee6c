// Runs orbisk-encode's Main in-process on arbitrary bytes: once as a JPEG input, once (a prefix)
// as raw samples. Whatever the bytes, the tool must end with one of its four exit statuses,
// without a crash, a sanitizer report or a long run.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder/encode_tool.h"

namespace {

// A private folder for the input and output files, removed when the process ends.
class FuzzFolder {
 public:
  FuzzFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orbisk-encoder-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~FuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

int run(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Small limits keep each run short; the code paths are those of the real limits.
  orbisk::encode::Limits limits;
  limits.maxMemory = size_t{8} << 20;
  return orbisk::encode::Main(static_cast<int>(words.size()), argv.data(), limits);
}

void expectStatus(int status) {
  if (status < orbisk::encode::kWritten || status > orbisk::encode::kTooLarge) {
    std::fprintf(stderr, "orbisk-encode returned status %d\n", status);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzFolder folder;
  const std::string input = folder.file("input");
  const std::string output = folder.file("output.jpg");

  writeBytes(input, data, size);
  expectStatus(run({"orbisk-encode", input, output, "85"}));

  // Raw samples: the first three bytes pick the mode and a small size; the rest (up to the size
  // they describe, possibly fewer) are the samples.
  if (size >= 3) {
    const bool rgb = (data[0] & 1) != 0;
    const size_t width = 1 + data[1] % 32;
    const size_t height = 1 + data[2] % 32;
    const size_t wanted = width * height * (rgb ? 3 : 1);
    writeBytes(input, data + 3, std::min(size - 3, wanted));
    expectStatus(run({"orbisk-encode", input, output, "85", rgb ? "--rgb" : "--gray", std::to_string(width),
                      std::to_string(height)}));
  }
  return 0;
}
