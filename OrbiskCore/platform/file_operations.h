#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "OrbiskCore/platform/folder.h"

// POSIX file operations for writing beside the user's photos without losing a byte.
//
// Every failure is raised as std::filesystem::filesystem_error carrying the path (or both paths)
// and the errno of the call that failed. Nothing here overwrites an existing file except
// replaceFile and exchangeFiles, whose whole purpose is to swap one file for another.
// All functions are safe to call from several threads at once on different files.
//
// Most operations come twice: with paths, and with an open Folder plus a name inside it (a single
// component). The Folder forms act on that very folder whatever happens to the path that led to
// it; their errors name Folder::path() / name.
namespace orbisk::FileOperations {

// The whole content of a regular file (FileReader::readWholeFile).
std::vector<uint8_t> readFile(const std::filesystem::path& path);

// True when the file at `path` holds exactly `bytes` (read in chunks, stops at the first
// difference). A read error is raised, never reported as "different".
bool contentEquals(const std::filesystem::path& path, std::span<const uint8_t> bytes);
bool contentEquals(const Folder& folder, const std::string& name, std::span<const uint8_t> bytes);

// Creates `path` (mode 0666 less the umask), refusing to overwrite anything that exists there
// (std::errc::file_exists), writes every byte and fsyncs the file. When `timesFrom` is given,
// the new file takes that file's access and modification times, best effort: a failure to read
// or set them is ignored. On failure nothing is left at `path` (a partly written file is removed).
void writeNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                  const std::filesystem::path* timesFrom = nullptr);
void writeNewFile(const Folder& folder, const std::string& name, std::span<const uint8_t> bytes,
                  const std::filesystem::path* timesFrom = nullptr);

// Creates `temporary` like writeNewFile, but private (mode 0600) until it holds every byte and
// `original`'s owner (where permitted), extended attributes and mode; then fsyncs it. It is the
// file that replaceFile later renames over `original`, so that the swap keeps those attributes.
// Its times stay fresh: the contents are new. An extended attribute in the user namespace that
// cannot be carried over is an error (the swap would silently drop it); attributes of the
// security, system and trusted namespaces are carried where the process may set them.
// On failure nothing is left at `temporary`.
void writeReplacementFile(const std::filesystem::path& temporary, std::span<const uint8_t> bytes,
                          const std::filesystem::path& original);
void writeReplacementFile(const Folder& folder, const std::string& temporary, std::span<const uint8_t> bytes,
                          const std::string& original);

// Copies the regular file `from` to the new file `to` (refusing to overwrite): its bytes, then its
// owner where permitted, extended attributes (as writeReplacementFile), mode, and access and
// modification times; fsyncs the copy and the folder that holds it. On failure nothing is left at `to`.
void copyFileWithAttributes(const std::filesystem::path& from, const std::filesystem::path& to);
// The same between two open folders, except that the folder is not synced: the copy is meant to be
// made under a temporary name and then moved to its final one (moveNoReplace), after which the
// caller syncs the folder once.
void copyFileWithAttributes(const Folder& fromFolder, const std::string& from, const Folder& toFolder,
                            const std::string& to);

// The rename primitive moveNoReplace uses (renameat2 with RENAME_NOREPLACE): returns 0 on success
// or the errno of the failure. Replaceable so that tests can play a file system that refuses the flag.
using RenameNoReplace = int (*)(int fromFolder, const char* from, int toFolder, const char* to);
int systemRenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to);

// True when a failure of renameat2(RENAME_NOREPLACE) means that the file system (or kernel)
// does not offer the flag, so that moveNoReplace falls back to link + unlink.
bool renameNoReplaceUnsupported(int error);

// Moves `from` to `to` within one file system, failing with std::errc::file_exists when anything
// exists at `to`; never overwrites. Uses renameat2(RENAME_NOREPLACE); where the file system
// refuses that flag, link(from, to) (which also refuses an existing `to`) then unlink(from).
// When that unlink fails the move has still happened: `to` holds the file and `from` is left as a
// second name of it, for the caller's clean-up to remove.
void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                   RenameNoReplace renameNoReplace = systemRenameNoReplace);
void moveNoReplace(const Folder& fromFolder, const std::string& from, const Folder& toFolder, const std::string& to,
                   RenameNoReplace renameNoReplace = systemRenameNoReplace);

// `prefix` followed by `name`, shortened where needed to at most `limit` bytes (the file system's
// longest name): bytes are dropped from the end of the name's stem, never inside a UTF-8
// character, so that the prefix and the extension survive. A name whose extension leaves no room
// is cut at its end instead. Unchanged when it fits.
std::string fittedName(const std::string& prefix, const std::string& name, size_t limit);

// The n-th name tried for the file name `name` (n >= 1): `name` itself for n = 1, otherwise
// "<name without extension> (<n>).<extension>", its stem shortened to fit `limit` bytes (the
// number and the extension always survive). A name without extension gives a name ending in a
// dot ("photo (2).").
std::string numberedName(const std::string& name, int n, size_t limit);
// The same for a path: only its last component changes, fitted to NAME_MAX.
std::filesystem::path numberedName(const std::filesystem::path& destination, int n);

// Moves `from` to the first free name numberedName(destination, n), n = 1...maxNames, and fsyncs
// the folder (best effort: the move has happened either way). A name is taken when the move
// fails and something exists there; then the next n is tried. Raises std::errc::file_exists
// (with `destination`) once every name is taken, or the move's own error when it fails for
// another reason. Returns the name the file now has; `from` no longer exists then.
std::filesystem::path moveToFreeName(const std::filesystem::path& from, const std::filesystem::path& destination,
                                     int maxNames, RenameNoReplace renameNoReplace = systemRenameNoReplace);
// The same within one open folder; numbered names are fitted to the folder's name limit.
std::filesystem::path moveToFreeName(const Folder& folder, const std::string& from, const std::string& destination,
                                     int maxNames, RenameNoReplace renameNoReplace = systemRenameNoReplace);

// The exchange primitive exchangeFiles uses (renameat2 with RENAME_EXCHANGE in one folder):
// returns 0 on success or the errno of the failure. Replaceable so that tests can play a file
// system that refuses the flag, or act at the moment of the swap.
using RenameExchange = int (*)(int folder, const char* first, const char* second);
int systemRenameExchange(int folder, const char* first, const char* second);

// Swaps the names `first` and `second` of two files in `folder` in one atomic step: each name then
// holds what the other held, and nothing is lost or overwritten. Returns false, changing nothing,
// when the file system does not offer the exchange (renameNoReplaceUnsupported's errors); raises
// any other failure.
bool exchangeFiles(const Folder& folder, const std::string& first, const std::string& second,
                   RenameExchange renameExchange = systemRenameExchange);

// Renames `temporary` over `original` in one operation. Before the rename the folder is fsynced
// (so that the temporary file's and any backup's names are durable first); afterwards it is
// fsynced again, best effort. Both must be in the same folder. On failure `original` is untouched
// and `temporary` stays for the caller to remove.
void replaceFile(const std::filesystem::path& temporary, const std::filesystem::path& original);
void replaceFile(const Folder& folder, const std::string& temporary, const std::string& original);

// fsyncs a folder so that names created, renamed or removed in it survive a power cut.
// File systems that cannot sync a folder (EINVAL) are accepted.
void syncFolder(const std::filesystem::path& folder);
void syncFolder(const Folder& folder);

// Removes `path`, ignoring every failure (including that nothing is there).
void removeQuietly(const std::filesystem::path& path) noexcept;
void removeQuietly(const Folder& folder, const std::string& name) noexcept;

}  // namespace orbisk::FileOperations
