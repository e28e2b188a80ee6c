#pragma once

namespace orbisk {

// What a photo is to the pipeline, found from its content: a JPEG is re-encoded as a JPEG; a HEIC
// (any HEVC-coded HEIF) is converted to a JPEG copy.
enum class PhotoKind { jpeg, heic };

}  // namespace orbisk
