#include "OrbiskCore/platform/jpeg/jpeg_app_segments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "OrbiskCore/platform/md5_digest.h"
#include "support/jpeg_fixtures.h"

namespace orbisk {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::mpfIndex;

const Bytes kICCChunk = [] {
  Bytes payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
  payload.resize(payload.size() + 40, 0x5A);
  return payload;
}();

// The one multi-picture test is the identifier; the index only says how many pictures it lists.
// A file whose identifier comes with an index that lists one picture, or none that can be read,
// still announces extra data the re-encode would drop, so it counts as multi-picture.
TEST(JPEGAppSegments, TheMultiPictureIdentifierDecidesAndTheIndexCounts) {
  const struct {
    const char* name;
    std::vector<testing::JPEGMarker> markers;
    bool multiPicture;
    size_t listedImages;
  } cases[] = {
      {"none", {}, false, 1},
      {"iccProfileOnly", {{0xE2, kICCChunk}}, false, 1},
      {"twoImages", {{0xE2, mpfIndex(2, 2)}}, true, 2},
      {"afterTheICCProfile", {{0xE2, kICCChunk}, {0xE2, mpfIndex(3, 3)}}, true, 3},
      {"claimsMoreThanItLists", {{0xE2, mpfIndex(50, 3)}}, true, 3},
      {"indexListsOneImage", {{0xE2, mpfIndex(1, 1)}}, true, 1},
      {"unreadableIndex", {{0xE2, {'M', 'P', 'F', 0, 'I', 'I', 42, 0}}}, true, 1},
      {"identifierAlone", {{0xE2, {'M', 'P', 'F', 0}}}, true, 1},
      {"identifierInAPP1", {{0xE1, mpfIndex(2, 2)}}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::JPEGRecipe recipe;
    recipe.markers = c.markers;
    const Bytes jpeg = testing::makeJPEG(recipe);
    const JPEGStructure structure = walkJPEG(jpeg);
    ASSERT_EQ(structure.outcome, JPEGWalkOutcome::complete);
    const JPEGSegment* found = jpegMultiPictureSegment(structure.headerSegments);
    EXPECT_EQ(found != nullptr, c.multiPicture);
    if (found) {
      EXPECT_EQ(found->marker, 0xE2);
    }
    EXPECT_EQ(jpegMPFImageCount(structure.headerSegments), c.listedImages);
    EXPECT_EQ(JPEGMetadata::hasAuxiliaryImages(jpeg), c.multiPicture);
  }
}

// The writer's chunks, written into a file and read back, give the profile again.
TEST(JPEGAppSegments, ICCChunksReadBackAsTheProfile) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65519}, size_t{65520}, size_t{150000}}) {
    SCOPED_TRACE(size);
    Bytes profile(size);
    for (size_t i = 0; i < size; ++i) profile[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const std::optional<std::vector<Bytes>> chunks = jpegICCChunks(profile);
    ASSERT_TRUE(chunks);
    EXPECT_EQ(chunks->size(), (size + 65518) / 65519);
    testing::JPEGRecipe recipe;
    for (size_t i = 0; i < chunks->size(); ++i) {
      const Bytes& chunk = (*chunks)[i];
      ASSERT_LE(chunk.size(), kMaxJPEGSegmentPayload);
      EXPECT_EQ(Bytes(chunk.begin(), chunk.begin() + 12), Bytes(kJPEGICCIdentifier.begin(), kJPEGICCIdentifier.end()));
      EXPECT_EQ(chunk[12], i + 1);
      EXPECT_EQ(chunk[13], chunks->size());
      recipe.markers.push_back({0xE2, chunk});
    }
    const Bytes jpeg = testing::makeJPEG(recipe);
    EXPECT_EQ(jpegICCProfile(walkJPEG(jpeg).headerSegments), profile);
  }
  // Sequence numbers are one byte: 255 chunks at most.
  EXPECT_TRUE(jpegICCChunks(Bytes(255 * 65519)));
  EXPECT_FALSE(jpegICCChunks(Bytes(255 * 65519 + 1)));
}

// A packet that fits one segment is that segment; a larger one is extended XMP: a standard packet
// naming the extension by the MD5 of its text, then that text in parts that say where they go.
TEST(JPEGAppSegments, XMPLargerThanASegmentIsCarriedAsExtendedXMP) {
  const auto bytes = [](std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  const std::string small = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  const auto one = jpegXMPSegments(bytes(small));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(std::string(one->front().begin() + static_cast<long>(kJPEGXMPIdentifier.size()), one->front().end()), small);
  EXPECT_TRUE(jpegXMPSegments({})->empty());

  const std::string element = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF>" + std::string(150000, 'd') +
                              "</rdf:RDF></x:xmpmeta>";
  const std::string packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" + element +
                             std::string(2000, ' ') + "<?xpacket end=\"w\"?>";
  const auto segments = jpegXMPSegments(bytes(packet));
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 4u);  // the standard packet, then 150 KB in parts of 65458 bytes
  const std::string guid = md5Hex(bytes(element));
  const std::string standard(segments->front().begin(), segments->front().end());
  EXPECT_EQ(standard.rfind(kJPEGXMPIdentifier, 0), 0u);
  EXPECT_NE(standard.find("xmpNote:HasExtendedXMP=\"" + guid + "\""), std::string::npos);
  std::string joined(element.size(), '\0');
  for (size_t i = 1; i < segments->size(); ++i) {
    const std::vector<uint8_t>& part = (*segments)[i];
    ASSERT_LE(part.size(), kMaxJPEGSegmentPayload);
    const std::string head(part.begin(), part.begin() + 35 + 32);
    EXPECT_EQ(head, std::string(kJPEGExtendedXMPIdentifier) + guid);
    const auto word = [&](size_t at) {
      return uint32_t{part[at]} << 24 | uint32_t{part[at + 1]} << 16 | uint32_t{part[at + 2]} << 8 | part[at + 3];
    };
    EXPECT_EQ(word(67), element.size());
    const uint32_t offset = word(71);
    ASSERT_LE(offset + (part.size() - 75), joined.size());
    std::copy(part.begin() + 75, part.end(), joined.begin() + offset);
  }
  EXPECT_EQ(joined, element);
}

}  // namespace
}  // namespace orbisk
