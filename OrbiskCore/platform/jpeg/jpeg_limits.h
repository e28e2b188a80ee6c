#pragma once

// What one JPEG may cost before Orbisk gives up on it: the same limits hold for the program's own
// decoder, for jpegtran (its -maxscans and -maxmemory arguments) and for orbisk-encode, so that a
// crafted file is refused alike by every one of them, quickly and within a fixed amount of memory.

namespace orbisk {

// Scans read from one JPEG. Cameras and encoders write at most a few dozen; each scan makes the
// decoder visit every block of its components again, so a small file with tens of thousands of
// near-empty scans would otherwise keep a decoder busy for minutes.
inline constexpr int kMaxJPEGScans = 500;

// Bytes libjpeg may allocate for its own buffers, chiefly the coefficients of a progressive or
// transcoded image (two bytes per coefficient: a 4:2:0 colour photo of 20000 × 20000 pixels
// needs 1.2 GB).
inline constexpr long kMaxJPEGMemory = 1L << 31;

}  // namespace orbisk
