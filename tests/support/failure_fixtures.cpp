#include "support/failure_fixtures.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on
#include <libheif/heif.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "support/jpeg_fixtures.h"
#include "support/heic_fixtures.h"

namespace orbisk::testing {
namespace {

// Where the first marker `code` starts (its 0xFF); throws when there is none.
size_t markerAt(const std::vector<uint8_t>& jpeg, uint8_t code) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
  throw std::runtime_error("marker missing");
}

struct Errors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

bool readHeader(jpeg_decompress_struct& info, Errors& errors, const std::vector<uint8_t>& jpeg, char* message) {
  if (setjmp(errors.jump)) {
    (*errors.pub.format_message)(reinterpret_cast<j_common_ptr>(&info), message);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  return true;
}

}  // namespace

std::vector<uint8_t> jpegWithBogusSampling() {
  std::vector<uint8_t> jpeg = makeJPEG({});
  // FF C0, length, precision, height, width, component count, then the first component's id and
  // its sampling factors.
  jpeg.at(markerAt(jpeg, 0xC0) + 11) = 0x55;
  return jpeg;
}

std::vector<uint8_t> jpegWithUndefinedHuffmanTable() {
  std::vector<uint8_t> jpeg = makeJPEG({});
  // FF DA, length, component count, then the first component's id and its table selectors.
  jpeg.at(markerAt(jpeg, 0xDA) + 6) = 0x33;
  return jpeg;
}

std::vector<uint8_t> heicWithoutPrimaryItem() {
  std::vector<uint8_t> heic = makeHEIC({});
  const std::string primary = "pitm";
  const auto found = std::search(heic.begin(), heic.end(), primary.begin(), primary.end());
  if (found == heic.end()) throw std::runtime_error("no pitm box");
  // The same size and place, a type nobody knows.
  std::memcpy(&*found, "pitX", 4);
  return heic;
}

std::string libjpegHeaderMessage(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct info{};
  Errors errors{};
  info.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = [](j_common_ptr common) { std::longjmp(reinterpret_cast<Errors*>(common->err)->jump, 1); };
  errors.pub.output_message = [](j_common_ptr) {};
  char message[JMSG_LENGTH_MAX] = {};
  const bool read = readHeader(info, errors, jpeg, message);
  jpeg_destroy_decompress(&info);
  return read ? std::string() : std::string(message);
}

std::string libheifReadMessage(const std::vector<uint8_t>& heif) {
  const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
  heif_error error = heif_context_read_from_memory_without_copy(context.get(), heif.data(), heif.size(), nullptr);
  if (error.code == heif_error_Ok) {
    heif_image_handle* handle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &handle);
    if (handle != nullptr) heif_image_handle_release(handle);
  }
  return error.code == heif_error_Ok ? std::string() : std::string(error.message);
}

}  // namespace orbisk::testing
