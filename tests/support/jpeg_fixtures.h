#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace orbisk::testing {

// A JPEG segment to write after the encoder's own header segments (APPn or COM).
struct JPEGMarker {
  int code;                   // 0xE0...0xEF (APP0...APP15) or 0xFE (COM)
  std::vector<uint8_t> data;  // payload, without marker and length
};

enum class JPEGColor { rgb, gray, cmyk, ycck };

struct JPEGRecipe {
  int width = 64;
  int height = 48;
  JPEGColor color = JPEGColor::rgb;
  int quality = 90;
  bool progressive = false;
  bool optimizeCoding = false;  // Huffman tables made for the picture (progressive: always)
  bool subsample420 = true;   // colour JPEGs: 2x2 chroma subsampling
  bool writeJFIF = true;      // the library's own APP0
  bool writeAdobe = false;    // force the library's APP14
  std::vector<JPEGMarker> markers;
  unsigned seed = 1;          // picks the synthetic picture's texture
};

// Samples of the synthetic picture (gradients plus seeded texture), interleaved per pixel.
std::vector<uint8_t> syntheticPixels(int width, int height, int components, unsigned seed);

// Encodes the synthetic picture (or `pixels`, when given) with libjpeg as the recipe says.
std::vector<uint8_t> makeJPEG(const JPEGRecipe& recipe);
std::vector<uint8_t> makeJPEG(const JPEGRecipe& recipe, const std::vector<uint8_t>& pixels);

// An EXIF APP1 payload ("Exif\0\0" + little-endian TIFF) with one IFD0 entry, Orientation.
std::vector<uint8_t> exifWithOrientation(int orientation);

// Where the stored point (x, y) of a w x h picture lands, both counted from the top-left corner,
// once the picture is turned upright as EXIF `orientation` says (anything but 2 to 8: nowhere else).
std::pair<double, double> uprightPoint(int orientation, double x, double y, double w, double h);

// An MPF APP2 payload ("MPF\0" + big-endian TIFF) whose index claims `images` pictures and lists
// `entries` MP entries (all zero) right after its directory.
std::vector<uint8_t> mpfIndex(uint32_t images, uint32_t entries);

// Decoded samples of a JPEG (RGB or gray as stored; CMYK as stored), with its geometry.
struct DecodedJPEG {
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<uint8_t> pixels;
};
DecodedJPEG decodeJPEG(const std::vector<uint8_t>& jpeg);

// The marker segments of a JPEG before its first SOS, in file order (code, payload).
std::vector<JPEGMarker> headerMarkers(const std::vector<uint8_t>& jpeg);

}  // namespace orbisk::testing
