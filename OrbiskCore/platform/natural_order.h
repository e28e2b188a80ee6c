#pragma once

#include <filesystem>
#include <string_view>

namespace orbisk {

// The order a file browser shows names in: letters compared without regard to ASCII case, runs
// of digits compared by their numeric value ("photo 2" before "photo 10", "007" equal to "7"),
// every other byte by its unsigned value; names equal under those rules are ordered by their
// plain bytes, so that the order is total. Returns a negative number, 0 or a positive number.
int naturalCompare(std::string_view a, std::string_view b);

// Paths in natural order, compared component by component, so that the contents of one folder
// stay together ("Trip/x.jpg" before "Trip 2/a.jpg"); a path comes before the paths below it.
bool naturalPathLess(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orbisk
