#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "OrbiskCore/platform/jpeg/jpeg_structure.h"

namespace orbisk {

// The fewest bytes that any Huffman-coded JPEG of the quantised coefficients of `jpeg` can take,
// sequential or progressive, optimised or not: so no lossless transcode of it is ever smaller.
// Every nonzero AC coefficient costs, in whichever scans it is sent, at least one bit of Huffman
// code and as many further bits as its magnitude has (its sign among them); DC coefficients,
// headers and markers are left out, which only lowers the floor.
//
// Counted from the entropy-coded data of a baseline JPEG (8-bit, Huffman-coded, one scan holding
// every component, no restart interval), where each such coefficient is coded by its magnitude
// category. Nothing for any other JPEG, for a header with bytes that belong to no segment, and for
// data that does not decode exactly to the last block followed by a marker. Pure; safe to call
// from any thread.
std::optional<uint64_t> transcodeFloor(std::span<const uint8_t> jpeg);
// The same from the decoder walk of `jpeg` (walkJPEG) already made: its header segments and first
// scan are read, not walked again.
std::optional<uint64_t> transcodeFloor(const JPEGStructure& walk, std::span<const uint8_t> jpeg);

}  // namespace orbisk
