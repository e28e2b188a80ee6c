/*
 * Makes JPEGs for tests with libjpeg and takes them apart again. A recipe without samples gets the
 * seeded picture from syntheticPixels, and both makeJPEG forms end in the same encoder. Encoder
 * and decoder route fatal libjpeg errors through errorExit, which jumps back to a setjmp point
 * that destroys the codec and throws. The EXIF and MPF builders work on plain bytes and return
 * payloads that fit a recipe's markers; headerMarkers reads such segments back.
 */
#include "support/jpeg_fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace orbisk::testing {
namespace {

// pub has to stay the first member: libjpeg holds a pointer to it alone, and errorExit casts that
// pointer back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Stands in for libjpeg's default handler, which would end the process. The text is formatted
// before the jump because the codec is destroyed right after it.
void errorExit(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  info->err->format_message(info, manager->message);
  longjmp(manager->jump, 1);
}

int componentsOf(JPEGColor color) {
  switch (color) {
    case JPEGColor::gray: return 1;
    case JPEGColor::rgb: return 3;
    case JPEGColor::cmyk:
    case JPEGColor::ycck: return 4;
  }
  return 3;
}

}  // namespace

std::vector<uint8_t> syntheticPixels(int width, int height, int components, unsigned seed) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * components);
  uint32_t state = seed * 2654435761u + 12345u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      // The top byte modulo 17, less 8, gives -8...8. It is drawn once per pixel, so the
      // components shift together.
      const int texture = static_cast<int>((state >> 24) % 17) - 8;
      for (int c = 0; c < components; ++c) {
        // Component 0 rises along x, 1 along y, 2 along the diagonal, and 3 follows 0 again, each
        // raised by 40 * c. In the last row component 1 reaches 255 + 40 = 295, which wraps to 39;
        // the texture added after that is why the clamp is needed. A width or height of 1 divides
        // by 1, not 0.
        int value = (x * 255 / (width > 1 ? width - 1 : 1)) * (c % 3 == 0) +
                    (y * 255 / (height > 1 ? height - 1 : 1)) * (c % 3 == 1) +
                    ((x + y) * 127 / (width + height)) * (c % 3 == 2) + 40 * c;
        value = value % 256 + texture;
        pixels[(static_cast<size_t>(y) * width + x) * components + c] =
            static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
  }
  return pixels;
}

std::vector<uint8_t> makeJPEG(const JPEGRecipe& recipe) {
  return makeJPEG(recipe, syntheticPixels(recipe.width, recipe.height, componentsOf(recipe.color), recipe.seed));
}

std::vector<uint8_t> makeJPEG(const JPEGRecipe& recipe, const std::vector<uint8_t>& pixels) {
  if (pixels.size() != static_cast<size_t>(recipe.width) * recipe.height * componentsOf(recipe.color))
    throw std::invalid_argument("pixel count does not match the JPEG recipe");
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = errorExit;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    throw std::runtime_error(std::string("makeJPEG: ") + errors.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  // Computed after setjmp so that no register copy of it has to survive a longjmp.
  const int components = componentsOf(recipe.color);
  cinfo.image_width = static_cast<JDIMENSION>(recipe.width);
  cinfo.image_height = static_cast<JDIMENSION>(recipe.height);
  cinfo.input_components = components;
  cinfo.in_color_space = recipe.color == JPEGColor::gray ? JCS_GRAYSCALE
                         : components == 4              ? JCS_CMYK
                                                        : JCS_RGB;
  // The defaults depend on the input colour space and overwrite earlier settings, so the recipe's
  // choices have to follow this call.
  jpeg_set_defaults(&cinfo);
  if (recipe.color == JPEGColor::ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
  jpeg_set_quality(&cinfo, recipe.quality, TRUE);
  if (components >= 3 && recipe.color != JPEGColor::cmyk) {
    // Factors of 2 for the first component and 1 for the rest halve the others both ways: 64 x 48
    // luma goes with 32 x 24 chroma.
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = recipe.subsample420 ? 2 : 1;
    for (int c = 1; c < cinfo.num_components; ++c)
      cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.write_JFIF_header = recipe.writeJFIF ? TRUE : FALSE;
  if (recipe.writeAdobe) cinfo.write_Adobe_marker = TRUE;
  // The scan script is built from the component count and colour space, so both must be settled by
  // now.
  if (recipe.progressive) jpeg_simple_progression(&cinfo);
  if (recipe.optimizeCoding) cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg takes extra markers between the start of compression and the first scanline, so this
  // loop cannot move.
  for (const JPEGMarker& marker : recipe.markers) {
    jpeg_write_marker(&cinfo, marker.code, marker.data.data(), static_cast<unsigned>(marker.data.size()));
  }
  const size_t stride = static_cast<size_t>(recipe.width) * components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> jpeg(buffer, buffer + size);
  std::free(buffer);
  return jpeg;
}

std::vector<uint8_t> exifWithOrientation(int orientation) {
  std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0,
                               'I', 'I', 42, 0, 8, 0, 0, 0,  // little-endian TIFF, IFD0 at 8
                               1, 0,                          // one entry
                               0x12, 0x01, 3, 0, 1, 0, 0, 0,  // Orientation, SHORT, count 1
                               static_cast<uint8_t>(orientation), 0, 0, 0,
                               0, 0, 0, 0};  // no next IFD
  return exif;
}

// Orientations 5 to 8 swap the axes, so the result lies in an h x w picture: with 64 x 48 and
// orientation 6, (10, 5) goes to (48 - 5, 10) = (43, 10).
std::pair<double, double> uprightPoint(int orientation, double x, double y, double w, double h) {
  switch (orientation) {
    case 2: return {w - x, y};
    case 3: return {w - x, h - y};
    case 4: return {x, h - y};
    case 5: return {y, x};
    case 6: return {h - y, x};
    case 7: return {h - y, w - x};
    case 8: return {y, w - x};
    default: return {x, y};
  }
}

DecodedJPEG decodeJPEG(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = errorExit;
  // Declared ahead of setjmp so that a jump does not skip its destructor.
  DecodedJPEG decoded;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    throw std::runtime_error(std::string("decodeJPEG: ") + errors.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  decoded.width = static_cast<int>(cinfo.output_width);
  decoded.height = static_cast<int>(cinfo.output_height);
  decoded.components = cinfo.output_components;
  const size_t stride = static_cast<size_t>(decoded.width) * decoded.components;
  decoded.pixels.resize(stride * decoded.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = decoded.pixels.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return decoded;
}

std::vector<uint8_t> mpfIndex(uint32_t images, uint32_t entries) {
  std::vector<uint8_t> app2 = {'M', 'P', 'F', 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2};
  const auto appendBE = [&](uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) app2.push_back(static_cast<uint8_t>(value >> shift));
  };
  const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    appendBE(tag, 2);
    appendBE(type, 2);
    appendBE(count, 4);
    appendBE(value, 4);
  };
  entry(0xB001, 4, 1, images);
  // Offsets count from the MM byte-order mark: 8 header bytes, 2 for the entry count, two 12-byte
  // entries and 4 for the next-directory offset make 38.
  entry(0xB002, 7, entries * 16, 38);  // MP entries right after the directory
  appendBE(0, 4);
  app2.resize(app2.size() + entries * 16);
  return app2;
}

std::vector<JPEGMarker> headerMarkers(const std::vector<uint8_t>& jpeg) {
  std::vector<JPEGMarker> markers;
  size_t pos = 2;  // after SOI
  while (pos + 4 <= jpeg.size()) {
    if (jpeg[pos] != 0xFF) throw std::runtime_error("headerMarkers: lost marker sync");
    const int code = jpeg[pos + 1];
    if (code == 0xDA || code == 0xD9) break;
    // The length includes its own two bytes, so the payload is length - 2 bytes from pos + 4: a
    // length of 16 gives 14 bytes and the next marker at pos + 18.
    const size_t length = static_cast<size_t>(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
    if (length < 2 || pos + 2 + length > jpeg.size()) throw std::runtime_error("headerMarkers: bad length");
    markers.push_back({code, std::vector<uint8_t>(jpeg.begin() + static_cast<long>(pos + 4),
                                                  jpeg.begin() + static_cast<long>(pos + 2 + length))});
    pos += 2 + length;
  }
  return markers;
}

}  // namespace orbisk::testing
