#pragma once

#include <QImage>

namespace orbisk::app {

// The brand mark from the program's resources, or the application's icon when it is missing.
// Loaded once per process, large enough to stay sharp at scale 2 wherever it is shown (up to 64
// device-independent pixels). GUI thread only.
const QImage& brandMarkImage();

}  // namespace orbisk::app
