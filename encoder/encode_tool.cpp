#include "encoder/encode_tool.h"

namespace orbisk::encode {

int Main(int, char**) { return 1; }

}  // namespace orbisk::encode
