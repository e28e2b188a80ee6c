/*
 * Lets strtod parse the text, then checks that nothing was left over.
 */
#include "Orbisk/cli/number_argument.h"

#include <cstdlib>

namespace orbisk::Launcher {

std::optional<double> decimalArgument(const std::string& text) {
  // strtod would skip leading white space, so it is refused beforehand.
  if (text.empty() || std::string(" \t\n\v\f\r").find(text.front()) != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

}  // namespace orbisk::Launcher
