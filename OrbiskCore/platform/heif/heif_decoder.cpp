/*
 * Reads HEIF files through a libheif loaded at run time, giving either a description of the photo
 * or its pixels in stored orientation. Both paths start in open(), which loads the library if need
 * be, parses the file and takes the primary image's handle; small helpers then pull metadata,
 * auxiliary types and colour from that handle. Decoding first checks the size and the HEVC
 * headers, then copies libheif's plane into a tightly packed raster. Failures come out in two
 * ways: an empty result, in some cases with a cause, or a PhotoProcessingError for broken data and
 * lack of memory.
 */
#include "OrbiskCore/platform/heif/heif_decoder.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <libheif/heif.h>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/color/nclx_profile.h"
#include "OrbiskCore/platform/heif/heif_item_queries.h"
#include "OrbiskCore/platform/heif/heif_meta.h"
#include "OrbiskCore/platform/heif/hevc_sequence_header.h"

namespace orbisk {
namespace {

// libheif and its codecs are opened the first time a HEIF file is read, not at every start of
// Orbisk: most runs never meet one. The ABI is that of the header's major version.
constexpr const char* kHEIFLibrary = "libheif.so.1";

// The library's functions Orbisk calls, heif_init aside.
#define ORBISK_HEIF_FUNCTIONS(X) \
  X(heif_context_alloc) \
  X(heif_context_free) \
  X(heif_context_get_number_of_top_level_images) \
  X(heif_context_get_primary_image_handle) \
  X(heif_context_read_from_memory_without_copy) \
  X(heif_context_set_maximum_image_size_limit) \
  X(heif_decode_image) \
  X(heif_get_version) \
  X(heif_decoding_options_alloc) \
  X(heif_decoding_options_free) \
  X(heif_image_get_bits_per_pixel_range) \
  X(heif_image_get_height) \
  X(heif_image_get_plane_readonly) \
  X(heif_image_get_width) \
  X(heif_image_handle_free_auxiliary_types) \
  X(heif_image_handle_get_auxiliary_image_handle) \
  X(heif_image_handle_get_auxiliary_type) \
  X(heif_image_handle_get_color_profile_type) \
  X(heif_image_handle_get_ispe_height) \
  X(heif_image_handle_get_ispe_width) \
  X(heif_image_handle_get_list_of_auxiliary_image_IDs) \
  X(heif_image_handle_get_list_of_metadata_block_IDs) \
  X(heif_image_handle_get_luma_bits_per_pixel) \
  X(heif_image_handle_get_metadata) \
  X(heif_image_handle_get_metadata_content_type) \
  X(heif_image_handle_get_metadata_size) \
  X(heif_image_handle_get_metadata_type) \
  X(heif_image_handle_get_nclx_color_profile) \
  X(heif_image_handle_get_number_of_auxiliary_images) \
  X(heif_image_handle_get_number_of_metadata_blocks) \
  X(heif_image_handle_get_raw_color_profile) \
  X(heif_image_handle_get_raw_color_profile_size) \
  X(heif_image_handle_has_alpha_channel) \
  X(heif_image_handle_is_premultiplied_alpha) \
  X(heif_image_handle_release) \
  X(heif_image_release) \
  X(heif_nclx_color_profile_free)

// One pointer for each function in the list above, under the function's own name, so a call reads
// heif().heif_decode_image(...). A function added to the list is declared here and looked up in
// heifLibrary() with no further change.
struct HEIFFunctions {
// decltype only needs the header's declaration, so nothing here makes the program link against
// libheif. The :: picks that declaration rather than the member of the same name.
#define ORBISK_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
  ORBISK_HEIF_FUNCTIONS(ORBISK_HEIF_MEMBER)
#undef ORBISK_HEIF_MEMBER
};

// After a failed load some pointers may be set and the rest null, so loaded has to be checked
// before any of them is called.
struct HEIFLibrary {
  HEIFFunctions functions;  // every one found when loaded
  bool loaded = false;
  std::string failure;  // otherwise, what the dynamic loader said
};

// Opened and initialised once, on first use, and kept for the life of the process.
const HEIFLibrary& heifLibrary() {
  // A function-local static is initialised by one thread while others wait. A failure is stored
  // just like a success, so a library that could not be opened is not tried again in this process.
  static const HEIFLibrary library = [] {
    HEIFLibrary opened;
    const auto fail = [&] {
      // dlerror() gives the latest loader error and clears it, so the text is copied into the
      // result at once. Without a message, the library's name stands in.
      const char* message = ::dlerror();
      opened.failure = message != nullptr ? message : kHEIFLibrary;
      return opened;
    };
    // RTLD_NOW resolves undefined functions here, so a missing dependency shows up as a load
    // failure and not in the middle of a decode. RTLD_LOCAL keeps the library's symbols out of the
    // lookup of libraries loaded later.
    void* handle = ::dlopen(kHEIFLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return fail();
    // Looked up first but called last: a library that lacks one of the listed functions is given
    // up before it is initialised.
    const auto init = reinterpret_cast<decltype(&::heif_init)>(::dlsym(handle, "heif_init"));
    if (init == nullptr) return fail();
// #name turns the list entry into the string dlsym looks for. The return leaves the whole lambda,
// so one missing function makes the entire library count as not loaded.
#define ORBISK_HEIF_FIND(name)                                                          \
  opened.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (opened.functions.name == nullptr) return fail();
    ORBISK_HEIF_FUNCTIONS(ORBISK_HEIF_FIND)
#undef ORBISK_HEIF_FIND
    init(nullptr);
    opened.loaded = true;
    return opened;
  }();
  return library;
}

// The functions of the opened library: called only once open() has succeeded.
const HEIFFunctions& heif() { return heifLibrary().functions; }

// The deleters go through the loaded function table. unique_ptr does not call its deleter when it
// holds null, so an owner that never received anything calls nothing in the library.
struct ContextDeleter {
  void operator()(heif_context* context) const { heif().heif_context_free(context); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* handle) const { heif().heif_image_handle_release(handle); }
};
struct ImageDeleter {
  void operator()(heif_image* image) const { heif().heif_image_release(image); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* options) const { heif().heif_decoding_options_free(options); }
};
struct NCLXDeleter {
  void operator()(heif_color_profile_nclx* nclx) const { heif().heif_nclx_color_profile_free(nclx); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;

// Members are destroyed in reverse order, so the handle is released before the context it came
// from. Keep the context declared first.
struct Opened {
  Context context;
  Handle primary;
};

// libheif's message of a failed call, as the cause of the failure.
void keepCause(const heif_error& error, std::optional<FailureCause>* cause) {
  // With no message, or an empty one, whatever the caller's cause already held is left alone.
  if (cause != nullptr && error.message != nullptr && error.message[0] != '\0') {
    *cause = FailureCause::library("libheif", error.message);
  }
}

// What the decoder's failure means for the photo. Data it cannot decode is a broken photo, like a
// JPEG whose data is corrupt; no memory is the system's failure. Anything else (a coding feature
// the decoder does not support) stays a photo Orbisk leaves alone, which callers say as they do
// for a photo they cannot take.
void raiseDecodeError(const heif_error& error) {
  // Returns normally for heif_error_Ok and for codes not listed, so the caller still has to check
  // the result after this call.
  switch (error.code) {
    case heif_error_Memory_allocation_error: throw PhotoProcessingError::outOfMemory();
    case heif_error_Invalid_input:
    case heif_error_Decoder_plugin_error: {
      std::optional<FailureCause> cause;
      keepCause(error, &cause);
      throw PhotoProcessingError::invalidJPEG().withCause(std::move(cause));
    }
    default: break;
  }
}

// The bytes must outlive the context: it reads them in place. Given `refusal`, what libheif said
// when it refused the file is put there.
std::optional<Opened> open(std::span<const uint8_t> file, std::optional<FailureCause>* refusal = nullptr) {
  // An empty file is turned away before the library is touched, so it neither triggers the load
  // nor leaves a cause.
  if (file.empty()) return std::nullopt;
  if (const HEIFLibrary& library = heifLibrary(); !library.loaded) {
    if (refusal != nullptr) *refusal = FailureCause::library("libheif", library.failure);
    return std::nullopt;
  }
  Opened opened;
  opened.context.reset(heif().heif_context_alloc());
  if (!opened.context) return std::nullopt;
  // Set before the read, so that the limit is in force while the file is parsed.
  heif().heif_context_set_maximum_image_size_limit(opened.context.get(), kMaxHEIFDimension);
  if (const heif_error read =
          heif().heif_context_read_from_memory_without_copy(opened.context.get(), file.data(), file.size(), nullptr);
      read.code != heif_error_Ok) {
    keepCause(read, refusal);
    return std::nullopt;
  }
  heif_image_handle* handle = nullptr;
  if (const heif_error primary = heif().heif_context_get_primary_image_handle(opened.context.get(), &handle);
      primary.code != heif_error_Ok || !handle) {
    keepCause(primary, refusal);
    return std::nullopt;
  }
  opened.primary.reset(handle);
  return opened;
}

std::vector<uint8_t> metadataBlock(const heif_image_handle* handle, heif_item_id id) {
  // An empty result stands for both a block of size 0 and a failed read; callers treat either as
  // no metadata.
  const size_t size = heif().heif_image_handle_get_metadata_size(handle, id);
  std::vector<uint8_t> data(size);
  if (size == 0 || heif().heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok) return {};
  return data;
}

ImageMetadata readMetadata(const heif_image_handle* handle) {
  ImageMetadata metadata;
  const int count = heif().heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  if (count <= 0) return metadata;
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  const int listed = heif().heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
  // The loop runs to the number of IDs the library wrote, not to the number it announced, so
  // unfilled entries of ids are not used.
  for (int i = 0; i < listed; ++i) {
    const char* type = heif().heif_image_handle_get_metadata_type(handle, ids[i]);
    // The first block that yields a TIFF stream wins. One that tiffFromHEIFExif rejects leaves
    // exif empty, so a later Exif block still gets its turn.
    if (type && std::strcmp(type, "Exif") == 0 && metadata.exif.empty()) {
      metadata.exif = tiffFromHEIFExif(metadataBlock(handle, ids[i]));
    } else if (type && std::strcmp(type, "mime") == 0 && metadata.xmp.empty()) {
      const char* contentType = heif().heif_image_handle_get_metadata_content_type(handle, ids[i]);
      // Other data is stored as "mime" too, so only the RDF content type is taken as XMP.
      if (contentType && std::strcmp(contentType, "application/rdf+xml") == 0) metadata.xmp = metadataBlock(handle, ids[i]);
    }
  }
  return metadata;
}

std::vector<std::string> auxiliaryTypes(const heif_image_handle* primary) {
  // Alpha and depth images are left out; the types of the remaining auxiliary images are what the
  // caller gets.
  constexpr int kFilter = LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH;
  std::vector<std::string> types;
  const int count = heif().heif_image_handle_get_number_of_auxiliary_images(primary, kFilter);
  if (count <= 0) return types;
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  const int listed = heif().heif_image_handle_get_list_of_auxiliary_image_IDs(primary, kFilter, ids.data(), count);
  for (int i = 0; i < listed; ++i) {
    heif_image_handle* raw = nullptr;
    if (heif().heif_image_handle_get_auxiliary_image_handle(primary, ids[i], &raw).code != heif_error_Ok || !raw)
      continue;
    // Owned from here on, so each auxiliary handle is released at the end of its turn, whichever
    // way the type lookup goes.
    const Handle auxiliary(raw);
    const char* type = nullptr;
    if (heif().heif_image_handle_get_auxiliary_type(auxiliary.get(), &type).code == heif_error_Ok && type) {
      // Copied into a std::string before the next line frees libheif's own text.
      types.emplace_back(type);
      heif().heif_image_handle_free_auxiliary_types(auxiliary.get(), &type);
    }
  }
  return types;
}

// Gives ICC bytes whichever way the file states its colour: an embedded profile is returned as
// stored, and an nclx description is turned into a profile. Empty means no profile, an unreadable
// one or a description of sRGB, and the caller cannot tell these apart.
std::vector<uint8_t> colorProfile(const heif_image_handle* handle) {
  switch (heif().heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_rICC:
    case heif_color_profile_type_prof: {
      const size_t size = heif().heif_image_handle_get_raw_color_profile_size(handle);
      std::vector<uint8_t> profile(size);
      if (size == 0 || heif().heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok)
        return {};
      return profile;
    }
    case heif_color_profile_type_nclx: {
      heif_color_profile_nclx* raw = nullptr;
      if (heif().heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok || !raw) return {};
      const std::unique_ptr<heif_color_profile_nclx, NCLXDeleter> nclx(raw);
      NCLXColor color;
      color.colorPrimaries = static_cast<uint16_t>(nclx->color_primaries);
      color.transferCharacteristics = static_cast<uint16_t>(nclx->transfer_characteristics);
      color.matrixCoefficients = static_cast<uint16_t>(nclx->matrix_coefficients);
      color.fullRange = nclx->full_range_flag != 0;
      // sRGB gets no profile of its own; the raster simply carries none.
      if (describesSRGB(color)) return {};
      return iccProfileForNCLX(color);
    }
    default:
      return {};
  }
}

}  // namespace

// The item opens with a 4-byte big-endian offset, counted from just after that field, to the TIFF
// header. With offset 6 and "Exif\0\0" next, the TIFF data starts at byte 10 of the item. The
// result is a copy, and is empty when no TIFF header is found.
std::vector<uint8_t> tiffFromHEIFExif(std::span<const uint8_t> item) {
  if (item.size() < 4) return {};
  const uint32_t offset = static_cast<uint32_t>(item[0]) << 24 | static_cast<uint32_t>(item[1]) << 16 |
                          static_cast<uint32_t>(item[2]) << 8 | item[3];
  auto looksLikeTIFF = [](std::span<const uint8_t> data) {
    // The byte order mark, "II" or "MM", decides which way round the 42 must be stored. Eight
    // bytes is the length of a whole TIFF header.
    return data.size() >= 8 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                                (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
  };
  const std::span<const uint8_t> rest = item.subspan(4);
  // The bound must be tested first, since subspan past the end is undefined. An offset equal to
  // the size gives an empty span, which the header test then rejects.
  if (offset <= rest.size() && looksLikeTIFF(rest.subspan(offset)))
    return {rest.begin() + offset, rest.end()};
  // Some writers put the "Exif\0\0" prefix behind an offset of 0.
  constexpr uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  // Reached after any offset that did not lead to a TIFF header, not just 0.
  if (rest.size() >= 6 && std::memcmp(rest.data(), kPrefix, 6) == 0 && looksLikeTIFF(rest.subspan(6)))
    return {rest.begin() + 6, rest.end()};
  return {};
}

// Parses the file without decoding pixels. The result holds its own copies of strings and blocks,
// because the context and handle go away on return.
std::optional<HEIFInfo> readHEIFInfo(std::span<const uint8_t> file, std::optional<FailureCause>* refusal) {
  std::optional<Opened> opened = open(file, refusal);
  if (!opened) return std::nullopt;
  HEIFInfo info;
  const int topLevel = heif().heif_context_get_number_of_top_level_images(opened->context.get());
  // A negative count from the library becomes 0 instead of a huge size_t.
  info.topLevelImages = topLevel > 0 ? static_cast<size_t>(topLevel) : 0;
  info.storedWidth = heif().heif_image_handle_get_ispe_width(opened->primary.get());
  info.storedHeight = heif().heif_image_handle_get_ispe_height(opened->primary.get());
  info.auxiliaryTypes = auxiliaryTypes(opened->primary.get());
  info.metadata = readMetadata(opened->primary.get());
  return info;
}

// Returns pixels as stored, without the file's rotation or mirroring. An empty result means the
// photo cannot be taken, and `failure` is filled only where libheif or the loader gave a message,
// so a photo over maxPixels leaves it untouched. Broken data and lack of memory throw instead.
std::optional<RasterImage> decodeHEIF(std::span<const uint8_t> file, int64_t maxPixels,
                                      std::optional<FailureCause>* failure) {
  std::optional<Opened> opened = open(file, failure);
  if (!opened) return std::nullopt;
  const heif_image_handle* handle = opened->primary.get();
  const int64_t storedWidth = heif().heif_image_handle_get_ispe_width(handle);
  const int64_t storedHeight = heif().heif_image_handle_get_ispe_height(handle);
  // The factors are widened to 64 bits before multiplying, so two large int sides cannot overflow
  // the product.
  if (storedWidth < 1 || storedHeight < 1 || storedWidth * storedHeight > maxPixels) return std::nullopt;
  // A second, independent reading of the file's boxes. If it finds no usable meta box, the checks
  // below are skipped and libheif alone judges the file.
  if (const std::optional<bmff::HEIFMeta> meta = bmff::readHEIFMeta(file)) {
    // A grid is decoded at its own output size, which need not agree with its ispe.
    if (const auto grid = bmff::gridOutputSize(*meta, file, meta->primaryItem);
        grid && int64_t{grid->first} * grid->second > maxPixels)
      return std::nullopt;
    // A sequence parameter set libde265 would refuse is a broken photo; it never reaches the
    // decoder, which would say so on standard error besides.
    for (const std::span<const uint8_t> configuration : bmff::hevcConfigurationsOf(*meta, meta->primaryItem)) {
      // Only a header that was read and found undecodable stops the photo; one that could not be
      // read is left to the decoder.
      const std::optional<HEVCSequenceHeader> header = readHEVCSequenceHeader(configuration);
      if (header && !header->decodable) throw PhotoProcessingError::invalidJPEG();
    }
  }

  const bool alpha = heif().heif_image_handle_has_alpha_channel(handle) != 0;
  const bool deep = heif().heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
  // Interleaved output gives one plane to copy. A 10-bit image with alpha becomes RRGGBBAA, 8
  // bytes a pixel; an 8-bit one without alpha becomes RGB, 3 bytes a pixel.
  const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif().heif_decoding_options_alloc());
  if (!options) return std::nullopt;
  options->ignore_transformations = 1;  // stored orientation: the caller turns it upright
  heif_image* raw = nullptr;
  const heif_error decoded = heif().heif_decode_image(handle, &raw, heif_colorspace_RGB, chroma, options.get());
  // Must come before the general check below, which would turn corrupt data and lack of memory
  // into an empty result.
  raiseDecodeError(decoded);
  if (decoded.code != heif_error_Ok || !raw) {
    keepCause(decoded, failure);
    return std::nullopt;
  }
  const Image image(raw);

  int stride = 0;
  // The plane belongs to the image and is valid only while `image` lives, which is why the pixels
  // are copied out below.
  const uint8_t* plane = heif().heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif().heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif().heif_image_get_height(image.get(), heif_channel_interleaved);
  // The limit is tested again on the size that was really decoded, as the earlier tests relied on
  // what the file declares.
  if (!plane || width < 1 || height < 1 || stride < 1 || int64_t{width} * height > maxPixels) return std::nullopt;

  RasterLayout layout;
  layout.width = width;
  layout.height = height;
  layout.colorModel = ColorModel::rgb;
  const int components = alpha ? 4 : 3;
  layout.bitsPerComponent = deep ? 16 : 8;
  layout.bitsPerPixel = layout.bitsPerComponent * components;
  // Rows are packed without padding: 100 pixels of 16-bit RGB take 100 * 48 / 8 = 600 bytes.
  layout.bytesPerRow = static_cast<size_t>(width) * static_cast<size_t>(layout.bitsPerPixel / 8);
  layout.alphaInfo = !alpha ? AlphaInfo::none
                     : heif().heif_image_handle_is_premultiplied_alpha(handle) ? AlphaInfo::premultipliedLast
                                                                          : AlphaInfo::last;
  // A stride shorter than a packed row would make the copies below run into the next row and, on
  // the last one, past the plane.
  if (static_cast<size_t>(stride) < layout.bytesPerRow) return std::nullopt;

  std::shared_ptr<std::vector<uint8_t>> pixels;
  try {
    pixels = std::make_shared<std::vector<uint8_t>>(layout.bytesPerRow * static_cast<size_t>(height));
  } catch (const std::bad_alloc&) {
    // Raised as the system's failure, so that a lack of memory is not taken for a fault of the
    // photo.
    throw PhotoProcessingError::outOfMemory();
  }
  // Copied row by row because libheif's stride may be longer than a packed row; the padding is
  // dropped.
  if (!deep) {
    for (int y = 0; y < height; ++y)
      std::memcpy(pixels->data() + layout.bytesPerRow * y, plane + static_cast<size_t>(stride) * y, layout.bytesPerRow);
  } else {
    // Little-endian samples of `bits` bits become native 16-bit samples over the full range.
    const int bits = heif().heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    // Keeps the shift below within range and the maximum above zero, which the scaling divides by.
    if (bits < 9 || bits > 16) return std::nullopt;
    const uint32_t maximum = (1u << bits) - 1;
    const size_t samples = static_cast<size_t>(width) * components;
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = plane + static_cast<size_t>(stride) * y;
      uint8_t* out = pixels->data() + layout.bytesPerRow * y;
      for (size_t i = 0; i < samples; ++i) {
        // Built from single bytes, so the host's byte order does not matter. A value above the
        // maximum is capped, or the scaled result would not fit 16 bits.
        const uint32_t value =
            std::min<uint32_t>(static_cast<uint32_t>(in[2 * i]) | static_cast<uint32_t>(in[2 * i + 1]) << 8, maximum);
        // Half the maximum is added to round to nearest. For 10 bits, 512 gives (512 * 65535 +
        // 511) / 1023 = 32800, and 1023 gives 65535. At 16 bits the value stays as it is, and the
        // largest sum, 65535 * 65535 + 32767, still fits 32 bits.
        const auto sample = static_cast<uint16_t>((value * 65535u + maximum / 2) / maximum);
        // memcpy stores the sample in native byte order without treating the byte buffer as an
        // array of uint16_t.
        std::memcpy(out + 2 * i, &sample, sizeof sample);
      }
    }
  }
  // The profile is read from the handle here, while `opened` still keeps it alive.
  return RasterImage(layout, std::move(pixels), 0, colorProfile(handle));
}

// Loads the library if nothing has done so yet, so asking for the version costs as much as opening
// a first file. Empty when the load failed.
std::optional<std::string> heifLibraryVersion() {
  const HEIFLibrary& library = heifLibrary();
  if (!library.loaded) return std::nullopt;
  const char* version = library.functions.heif_get_version();
  return version != nullptr ? std::optional<std::string>(version) : std::nullopt;
}

}  // namespace orbisk
