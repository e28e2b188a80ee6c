// What jpegli gains over libjpeg-turbo in the Smart results, for bench/compress_photos.py:
//
//   encoder_comparison ORIGINAL RESULT QUALITY
//
// decodes ORIGINAL and RESULT (a Smart result, written by orbisk-encode with jpegli at QUALITY),
// encodes ORIGINAL again with libjpeg-turbo at QUALITY with the settings orbisk-encode uses (4:4:4,
// progressive, optimised Huffman tables, forced baseline tables, APPn and COM segments carried but
// for APP0 and APP14), and prints one JSON object: the libjpeg-turbo file's size, and for each of the
// two files its whole-picture luminance SSIM and colour RMSE against ORIGINAL, measured as the
// quality search measures a sample (PerceptualQuality::score: 8 × 8 windows, 0...1 RMSE).
//
// Only the benchmarks build it; Orbisk itself never encodes with libjpeg-turbo's compressor.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "OrbiskCore/perceptual/perceptual_quality.h"

namespace {

struct Failure {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void fail(j_common_ptr info) {
  (*info->err->output_message)(info);
  std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgbx;  // 4 bytes a pixel, the layout PerceptualQuality::score reads
  std::vector<uint8_t> samples;  // 1 or 3 a pixel, as the encoder takes them
  int components = 0;
  std::vector<std::pair<int, std::vector<uint8_t>>> segments;
};

std::vector<uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes `bytes` twice over in one pass: as RGBX for measuring and as the encoder's samples.
Picture decode(const std::vector<uint8_t>& bytes) {
  jpeg_decompress_struct cinfo{};
  Failure errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = fail;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    throw std::runtime_error("cannot decode");
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  for (int code = JPEG_APP0; code <= JPEG_APP0 + 15; ++code) jpeg_save_markers(&cinfo, code, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  Picture picture;
  picture.width = static_cast<int>(cinfo.output_width);
  picture.height = static_cast<int>(cinfo.output_height);
  picture.components = cinfo.output_components;
  const size_t pixels = size_t(picture.width) * size_t(picture.height);
  picture.samples.resize(pixels * size_t(picture.components));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = picture.samples.data() + size_t(cinfo.output_scanline) * size_t(picture.width) * size_t(picture.components);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 && m->marker != JPEG_APP0 + 14) {
      picture.segments.push_back({m->marker, std::vector<uint8_t>(m->data, m->data + m->data_length)});
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  picture.rgbx.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      picture.rgbx[i * 4 + c] = picture.samples[i * size_t(picture.components) + (gray ? 0 : c)];
    }
  }
  return picture;
}

// libjpeg-turbo with the calls and settings of orbisk-encode, into memory.
std::vector<uint8_t> encodeWithLibjpegTurbo(const Picture& picture, int quality) {
  jpeg_compress_struct cinfo{};
  Failure errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = fail;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    throw std::runtime_error("cannot encode");
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(picture.width);
  cinfo.image_height = JDIMENSION(picture.height);
  cinfo.input_components = picture.components;
  cinfo.in_color_space = picture.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = TRUE;
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  for (const auto& [code, data] : picture.segments) {
    jpeg_write_marker(&cinfo, code, data.data(), unsigned(data.size()));
  }
  const size_t rowBytes = size_t(picture.width) * size_t(picture.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    auto row = const_cast<JSAMPROW>(picture.samples.data() + size_t(cinfo.next_scanline) * rowBytes);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ORIGINAL RESULT QUALITY\n", argv[0]);
    return 1;
  }
  try {
    const Picture original = decode(readFile(argv[1]));
    const Picture result = decode(readFile(argv[2]));
    if (result.width != original.width || result.height != original.height) {
      throw std::runtime_error("the result's size differs from the original's");
    }
    const std::vector<uint8_t> turboBytes = encodeWithLibjpegTurbo(original, std::atoi(argv[3]));
    const Picture turbo = decode(turboBytes);
    using orbisk::PerceptualQuality;
    const auto mine = PerceptualQuality::score(original.rgbx, result.rgbx, original.width, original.height);
    const auto theirs = PerceptualQuality::score(original.rgbx, turbo.rgbx, original.width, original.height);
    std::printf("{\"ssim\": %.5f, \"rmse\": %.5f, \"turboBytes\": %zu, \"turboSsim\": %.5f, \"turboRmse\": %.5f}\n",
                mine.ssim, mine.rmse, turboBytes.size(), theirs.ssim, theirs.rmse);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
