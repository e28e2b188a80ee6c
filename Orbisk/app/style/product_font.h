#pragma once

#include <QFont>

namespace orbisk::app {

// The bold serif face of the product name at `pixelSize`: Georgia Bold where the system has it,
// otherwise the serif compiled into the program's resources. GUI thread only.
QFont productNameFont(int pixelSize);

}  // namespace orbisk::app
