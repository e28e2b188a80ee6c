#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "OrbiskCore/platform/file_descriptor.h"

// The one way Orbisk opens a file to read it whole: photos, their headers, and the tools' results.
//
// A photo folder may hold anything under a photo's name: a FIFO (whose open would wait for a
// writer forever), a link to /dev/zero (endless), a folder, a file another program is still
// writing. So every open is non-blocking, the kind of file is checked on the open descriptor (not
// on the name, which may change in between), only regular files are read, and never more bytes
// than the size the file reported when it was opened. Reads leave the file's access time alone
// where the system permits it (the file's owner, or a privileged process): a backup or copy must
// not carry Orbisk's read time.
//
// Errors: PhotoProcessingError::notRegularFile for anything but a regular file; otherwise
// std::filesystem::filesystem_error naming the path and the errno. Safe on any thread.
namespace orbisk::FileReader {

// A regular file opened for reading, with the size fstat reported on the open descriptor.
struct OpenFile {
  FileDescriptor descriptor;
  uint64_t size = 0;
};

OpenFile open(const std::filesystem::path& path);

// Reads up to `size` bytes at the descriptor's position, retrying interrupted and short reads;
// returns fewer only at the end of the file.
size_t readUpTo(const OpenFile& file, uint8_t* data, size_t size, const std::filesystem::path& path);
// The same on any descriptor open for reading; `path` only names the file in an error.
size_t readUpTo(int descriptor, uint8_t* data, size_t size, const std::filesystem::path& path);

// The whole file: the bytes it reported when it was opened, fewer if it shrank meanwhile.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path);

// The whole file when it reported at most `maxBytes` when opened; otherwise only its first
// `headBytes` bytes (fewer if it holds fewer), and `whole` is false: a file too large to take is
// recognised by its first bytes without reading the rest.
std::vector<uint8_t> readWholeFileUpTo(const std::filesystem::path& path, uint64_t maxBytes, size_t headBytes,
                                       bool& whole);

// The file's first bytes, at most `maxBytes`. `whole` tells whether they are the whole file.
std::vector<uint8_t> readHead(const std::filesystem::path& path, size_t maxBytes, bool& whole);

}  // namespace orbisk::FileReader
