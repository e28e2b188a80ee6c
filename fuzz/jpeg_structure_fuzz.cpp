// Walks arbitrary bytes with both readings of the JPEG structure walk and checks what its callers
// rely on. The input is copied into a buffer of its own size so that AddressSanitizer sees any read
// past its end.
//
// Checked: listed header segments lie inside the data in file order, each beginning with 0xFF, with
// its payload at its end; the strict header reading lists them back to back from position 2 and
// never walks a scan; a complete decoder walk has a scan and ends just past an FF D9, where
// jpegExtent() and endOfImage() say it ends; the two readings list the same segments up to the first
// place where the file gives them a reason to differ (stray bytes, or a marker libjpeg reads without
// a length); the multi-picture segment, when found, is one of the listed segments; each listed scan's
// data follows its header inside the data, scans in file order; the scan-data floor reads any walk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "OrbiskCore/platform/jpeg/jpeg_app_segments.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "OrbiskCore/platform/jpeg/scan_data_bound.h"

namespace {

using orbisk::JPEGReading;
using orbisk::JPEGSegment;
using orbisk::JPEGStructure;
using orbisk::JPEGWalkOutcome;
using Bytes = std::vector<uint8_t>;

void check(bool condition) {
  if (!condition) std::abort();
}

void checkSegmentsInside(const Bytes& data, const std::vector<JPEGSegment>& segments) {
  int64_t previousEnd = 2;
  for (const JPEGSegment& segment : segments) {
    check(segment.range.begin >= previousEnd);
    check(segment.range.size() >= 4 && segment.range.end <= static_cast<int64_t>(data.size()));
    check(data[static_cast<size_t>(segment.range.begin)] == 0xFF);
    check(segment.payload.size() + 4 <= static_cast<size_t>(segment.range.size()));
    check(segment.payload.data() + segment.payload.size() == data.data() + segment.range.end);
    previousEnd = segment.range.end;
  }
}

// Markers the decoder's reading takes without a length (or as malformed), and the strict one with.
bool readDifferently(uint8_t marker) {
  return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const Bytes data(bytes, bytes + size);

  const JPEGStructure header = orbisk::walkJPEG(data, JPEGReading::headerSegments);
  checkSegmentsInside(data, header.headerSegments);
  check(header.scans == 0 && !header.metadataBetweenScans);
  if (header.outcome == JPEGWalkOutcome::complete) {
    int64_t position = 2;
    for (const JPEGSegment& segment : header.headerSegments) {
      check(segment.range.begin == position);
      position = segment.range.end;
    }
    check(static_cast<size_t>(position) + 2 <= data.size() && data[static_cast<size_t>(position)] == 0xFF);
  }

  const JPEGStructure decoder = orbisk::walkJPEG(data);
  checkSegmentsInside(data, decoder.headerSegments);
  const std::optional<size_t> end = orbisk::endOfImage(data);
  const std::optional<orbisk::JPEGExtent> extent = orbisk::jpegExtent(data);
  if (decoder.outcome == JPEGWalkOutcome::complete) {
    check(decoder.scans >= 1);
    check(decoder.endOfImage >= 4 && decoder.endOfImage <= data.size());
    check(data[decoder.endOfImage - 2] == 0xFF && data[decoder.endOfImage - 1] == 0xD9);
    check(end == decoder.endOfImage);
    check(extent && extent->imageEnd == decoder.endOfImage);
  } else {
    check(!end && !extent);
  }

  // Up to the first segment the strict reading takes with a length and libjpeg does not, both
  // readings step over the same bytes; stray bytes end the strict reading, so it lists no more.
  const auto differing =
      std::find_if(header.headerSegments.begin(), header.headerSegments.end(),
                   [](const JPEGSegment& segment) { return readDifferently(segment.marker); });
  const size_t shared = static_cast<size_t>(differing - header.headerSegments.begin());
  check(decoder.headerSegments.size() >= shared);
  check(std::equal(header.headerSegments.begin(), differing, decoder.headerSegments.begin()));
  if (header.outcome == JPEGWalkOutcome::complete && shared == header.headerSegments.size())
    check(decoder.headerSegments.size() == shared);

  if (const JPEGSegment* multiPicture = orbisk::jpegMultiPictureSegment(decoder.headerSegments)) {
    check(multiPicture->marker == 0xE2);
    check(std::find(decoder.headerSegments.begin(), decoder.headerSegments.end(), *multiPicture) !=
          decoder.headerSegments.end());
  }
  (void)orbisk::jpegMPFImageCount(decoder.headerSegments);

  check(decoder.scanList.size() <= decoder.scans && decoder.scans - decoder.scanList.size() <= 1);
  int64_t scanPosition = 2;
  for (const orbisk::JPEGScan& scan : decoder.scanList) {
    check(scan.header.marker == 0xDA && scan.header.range.begin >= scanPosition);
    check(scan.data.begin == scan.header.range.end && scan.data.end >= scan.data.begin);
    check(scan.data.end <= static_cast<int64_t>(data.size()));
    scanPosition = scan.data.end;
  }
  (void)orbisk::scansCanHoldTheirBlocks(decoder);
  (void)orbisk::scansCanHoldTheirBlocks(header);
  return 0;
}
