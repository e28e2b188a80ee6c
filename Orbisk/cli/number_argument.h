#pragma once

#include <optional>
#include <string>

namespace orbisk::Launcher {

// A whole command-line argument read as a decimal number in C notation ("." as decimal point,
// optional sign and exponent; the process never changes its locale). Empty text, leading white
// space or anything left after the number does not count. "inf" and "nan" are numbers here: a
// caller that needs a finite one refuses them itself.
std::optional<double> decimalArgument(const std::string& text);

}  // namespace orbisk::Launcher
