/*
 * Answers questions about HEIF items by walking the lists of an already parsed HEIFMeta, which it
 * never changes. Item ids join the lists: references lead from one item to others, and
 * associations lead from an item to a property through a 1-based index. The grid size query reads
 * its bytes through itemData, which copies them from the file or from the idat payload, so `file`
 * must be the same bytes the meta was read from. The HEVC check first indexes types and references
 * in maps, then recurses through the derivation inputs.
 */
#include "OrbiskCore/platform/heif/heif_item_queries.h"

#include <algorithm>
#include <map>
#include <set>

namespace orbisk::bmff {

// An 'auxl' reference runs from the auxiliary image to the image it belongs to, so `itemId` is
// looked for among the targets and the type is read from the properties of the source. A type
// shared by two auxiliary images is listed twice.
std::vector<std::string> auxiliaryTypesOf(const HEIFMeta& meta, uint32_t itemId) {
  std::vector<std::string> types;
  for (const ItemReference& reference : meta.references) {
    if (reference.type != fourCC("auxl") ||
        std::find(reference.to.begin(), reference.to.end(), itemId) == reference.to.end())
      continue;
    for (const ItemProperty* property : meta.propertiesOf(reference.from)) {
      if (property->type != fourCC("auxC")) continue;
      ByteReader reader(property->payload);
      readFullBoxHeader(reader);
      std::string type = reader.string();
      // A payload the reader fails on is dropped alone; the other auxiliary types are still
      // reported.
      if (reader.ok()) types.push_back(std::move(type));
    }
  }
  return types;
}

bool hasToneMapItem(const HEIFMeta& meta) {
  for (const ItemInfo& info : meta.items) {
    if (info.type != fourCC("tmap")) continue;
    if (info.id == meta.primaryItem) return true;
    // Only direct 'dimg' inputs are looked at: a primary image that reaches the tone-map item
    // through another derived item does not count.
    const std::vector<uint32_t> inputs = meta.referencedBy(info.id, fourCC("dimg"));
    if (std::find(inputs.begin(), inputs.end(), meta.primaryItem) != inputs.end()) return true;
  }
  return false;
}

namespace {

// Derived items at depths 0 to 3 have their inputs followed; a derived item at depth 4 counts as
// not coded, while an 'hvc1' item at depth 4 still counts as coded.
constexpr int kMaxDerivationDepth = 4;

// Item types and derivation inputs, indexed once so that a file with many items and references
// costs time in proportion to its size.
struct Derivations {
  std::map<uint32_t, uint32_t> types;
  std::map<uint32_t, std::vector<uint32_t>> inputs;
  std::map<uint32_t, bool> judged;
};

// Each item is judged once (a file may refer to the same tile many times); an item still being
// judged counts as not coded, which also ends reference cycles.
bool isHEVCCoded(Derivations& derivations, uint32_t itemId, int depth) {
  if (const auto known = derivations.judged.find(itemId); known != derivations.judged.end()) return known->second;
  derivations.judged[itemId] = false;
  const auto type = derivations.types.find(itemId);
  if (type == derivations.types.end()) return false;
  bool coded = type->second == fourCC("hvc1");
  const bool derived = type->second == fourCC("grid") || type->second == fourCC("iden") ||
                       type->second == fourCC("iovl") || type->second == fourCC("tmap");
  if (derived && depth < kMaxDerivationDepth) {
    // A derived item without 'dimg' references gets an empty list here. The emptiness test below
    // is needed because all_of is true for an empty range.
    const std::vector<uint32_t> inputs = derivations.inputs[itemId];
    coded = !inputs.empty() && std::all_of(inputs.begin(), inputs.end(), [&](uint32_t input) {
      return isHEVCCoded(derivations, input, depth + 1);
    });
  }
  derivations.judged[itemId] = coded;
  return coded;
}

}  // namespace

bool isHEVCCoded(const HEIFMeta& meta, uint32_t itemId) {
  Derivations derivations;
  // emplace keeps the first entry when an id is repeated, which agrees with HEIFMeta::item.
  for (const ItemInfo& info : meta.items) derivations.types.emplace(info.id, info.type);
  for (const ItemReference& reference : meta.references) {
    if (reference.type != fourCC("dimg")) continue;
    std::vector<uint32_t>& inputs = derivations.inputs[reference.from];
    inputs.insert(inputs.end(), reference.to.begin(), reference.to.end());
  }
  return isHEVCCoded(derivations, itemId, 0);
}

// The returned spans view the property payloads instead of copying them, so those bytes must
// outlive the result.
std::vector<std::span<const uint8_t>> hevcConfigurationsOf(const HEIFMeta& meta, uint32_t itemId) {
  const std::vector<uint32_t> inputs = meta.referencedBy(itemId, fourCC("dimg"));
  std::set<uint32_t> items(inputs.begin(), inputs.end());
  items.insert(itemId);
  // One pass over the associations: a grid may have thousands of tiles sharing one configuration.
  std::set<uint16_t> seen;
  std::vector<std::span<const uint8_t>> configurations;
  for (const PropertyAssociation& association : meta.associations) {
    // Indices count from 1 and 0 means no property, so index 3 is properties[2]. The range is
    // tested here because the parser stores indices unchecked.
    if (association.index == 0 || association.index > meta.properties.size() || !items.contains(association.itemId))
      continue;
    const ItemProperty& property = meta.properties[association.index - 1];
    // Repeats are recognised by property index, not by content: two equal 'hvcC' boxes at
    // different indices are both returned.
    if (property.type == fourCC("hvcC") && seen.insert(association.index).second)
      configurations.push_back(property.payload);
  }
  return configurations;
}

// The first location with this id decides the result, even if a later one repeats the id. A
// location without extents gives an empty vector, not "absent".
std::optional<std::vector<uint8_t>> itemData(const HEIFMeta& meta, std::span<const uint8_t> file, uint32_t itemId,
                                             size_t maxBytes) {
  for (const ItemLocation& location : meta.locations) {
    if (location.itemId != itemId) continue;
    if (location.constructionMethod > 1) return std::nullopt;
    const std::span<const uint8_t> source = location.constructionMethod == 0 ? file : meta.idat;
    std::vector<uint8_t> data;
    for (const ItemExtent& extent : location.extents) {
      // Comparing by subtraction keeps the sum of two 64-bit offsets from wrapping round. With a
      // source of 100 bytes and a base of 60, an offset of 50 exceeds the 40 left and is refused.
      if (location.baseOffset > source.size() || extent.offset > source.size() - location.baseOffset)
        return std::nullopt;
      const size_t start = static_cast<size_t>(location.baseOffset + extent.offset);
      const size_t available = source.size() - start;
      if (extent.length > available) return std::nullopt;
      // A stored length of 0 means the extent runs to the end of the source.
      const size_t length = extent.length == 0 ? available : static_cast<size_t>(extent.length);
      // data never grows past maxBytes, so the subtraction cannot underflow. With a limit of 12
      // and 8 bytes already joined, an extent of 10 adds 4.
      const size_t take = std::min(length, maxBytes - data.size());
      data.insert(data.end(), source.begin() + static_cast<std::ptrdiff_t>(start),
                  source.begin() + static_cast<std::ptrdiff_t>(start + take));
      if (data.size() == maxBytes) break;
    }
    return data;
  }
  return std::nullopt;
}

std::optional<std::pair<uint32_t, uint32_t>> gridOutputSize(const HEIFMeta& meta, std::span<const uint8_t> file,
                                                            uint32_t itemId) {
  const ItemInfo* info = meta.item(itemId);
  if (!info || info->type != fourCC("grid")) return std::nullopt;
  // 12 bytes are the longest form: four single bytes, then two 4-byte sizes. With 2-byte sizes
  // only the first 8 are used.
  const std::optional<std::vector<uint8_t>> data = itemData(meta, file, itemId, 12);
  if (!data) return std::nullopt;
  ByteReader reader(*data);
  reader.u8();  // version
  const uint8_t flags = reader.u8();
  reader.u8();  // rows - 1
  reader.u8();  // columns - 1
  const size_t fieldBytes = (flags & 1) ? 4 : 2;
  const auto width = static_cast<uint32_t>(reader.uint(fieldBytes));
  const auto height = static_cast<uint32_t>(reader.uint(fieldBytes));
  if (!reader.ok() || width == 0 || height == 0) return std::nullopt;
  return std::make_pair(width, height);
}

// A zero-length extent passes when its start is in range, in line with itemData, which reads it up
// to the end.
bool itemDataInside(const HEIFMeta& meta, uint64_t fileSize) {
  for (const ItemLocation& location : meta.locations) {
    uint64_t limit = 0;
    if (location.constructionMethod == 0) {
      limit = fileSize;
    } else if (location.constructionMethod == 1) {
      limit = meta.idat.size();
    } else {
      continue;  // data made from other items: checked through those
    }
    for (const ItemExtent& extent : location.extents) {
      if (location.baseOffset > limit || extent.offset > limit - location.baseOffset) return false;
      const uint64_t start = location.baseOffset + extent.offset;
      if (extent.length > limit - start) return false;
    }
  }
  return true;
}

}  // namespace orbisk::bmff
