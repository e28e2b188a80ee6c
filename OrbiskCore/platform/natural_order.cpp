/*
 * Compares names with one index into each string: where both sides stand at a digit, the whole
 * runs are compared as numbers, otherwise one case-folded byte from each. The first difference
 * decides, and a name that runs out first comes first. Paths are split at slashes, and each pair
 * of components goes through the same name comparison until one differs or a path ends.
 */
#include "OrbiskCore/platform/natural_order.h"

#include <algorithm>
#include <cstddef>

namespace orbisk {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

unsigned char folded(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

int sign(int value) { return (value > 0) - (value < 0); }

// Compares the digit runs starting at a[i] and b[j] by value and moves both indices past them.
int compareDigitRuns(std::string_view a, size_t& i, std::string_view b, size_t& j) {
  size_t aEnd = i;
  while (aEnd < a.size() && isDigit(a[aEnd])) ++aEnd;
  size_t bEnd = j;
  while (bEnd < b.size() && isDigit(b[bEnd])) ++bEnd;
  // Leading zeros carry no value; the longer remaining run is the larger number.
  size_t aStart = i;
  while (aStart + 1 < aEnd && a[aStart] == '0') ++aStart;
  size_t bStart = j;
  while (bStart + 1 < bEnd && b[bStart] == '0') ++bStart;
  int order = 0;
  // With leading zeros stripped, more digits means a larger value, so long runs compare without
  // overflow: "010" against "9" is 2 digits against 1, giving 1.
  if (aEnd - aStart != bEnd - bStart) {
    order = aEnd - aStart < bEnd - bStart ? -1 : 1;
  } else {
    order = sign(a.substr(aStart, aEnd - aStart).compare(b.substr(bStart, bEnd - bStart)));
  }
  i = aEnd;
  j = bEnd;
  return order;
}

}  // namespace

int naturalCompare(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      if (const int order = compareDigitRuns(a, i, b, j); order != 0) return order;
      continue;
    }
    const unsigned char x = folded(a[i]);
    const unsigned char y = folded(b[j]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  // Only names equal so far get here; "007" against "7" is settled by '0' < '7', giving -1.
  return sign(a.compare(b));
}

bool naturalPathLess(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string_view x = a.native();
  const std::string_view y = b.native();
  size_t i = 0;
  size_t j = 0;
  while (i <= x.size() && j <= y.size()) {
    const size_t iEnd = std::min(x.find('/', i), x.size());
    const size_t jEnd = std::min(y.find('/', j), y.size());
    const bool xLast = iEnd == x.size();
    const bool yLast = jEnd == y.size();
    if (const int order = naturalCompare(x.substr(i, iEnd - i), y.substr(j, jEnd - j)); order != 0) return order < 0;
    // "Trip" against "Trip/x.jpg" ends only on the left, giving true; two equal paths end together
    // and give false.
    if (xLast || yLast) return xLast && !yLast;
    i = iEnd + 1;
    j = jEnd + 1;
  }
  return false;
}

}  // namespace orbisk
