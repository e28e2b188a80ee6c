#pragma once

#include "OrbiskCore/platform/jpeg/jpeg_structure.h"

// Whether a JPEG's scans hold enough data for the picture its frame header declares, judged from
// the byte structure alone, before anything is decoded.
//
// A Huffman decoder takes at least one bit for every symbol it decodes: a sequential scan codes
// every block of its components with at least two symbols (the DC difference, then at least one
// AC symbol, an end-of-block at the least), and a progressive DC scan every block with at least
// one symbol (first scan) or one bit (refinement). Progressive AC scans may cover thousands of
// blocks with one end-of-band run, and arithmetic coding may take far less than a bit per block,
// so neither has a floor here. Each scan's bytes (stuffed bytes and restart markers counted as
// data, which only lowers the floor) are compared with its floor: a scan shorter than that runs
// out of data part-way through its blocks, so the file is a broken photo, however small the real
// picture inside it is. A real photo, however flat, always reaches its floor.
//
// Pure; safe on any thread; every read is bounds-checked.
namespace orbisk {

// `structure` is a decoder walk of the JPEG (walkJPEG). False when some scan is shorter than the
// fewest bytes its blocks take; true otherwise, and where the structure cannot be read this way
// (others judge that).
bool scansCanHoldTheirBlocks(const JPEGStructure& structure);

}  // namespace orbisk
