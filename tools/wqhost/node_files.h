// A node's files on disk: where they are, DOS paths as the doors see them,
// and whole-file reads and writes.
#pragma once
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pc/dos_paths.h"
#include "tools/wqhost/result.h"

namespace wqhost {

// An absolute Linux directory as a drive-less DOS path ("/tmp/n" is
// "\tmp\n"), which the doors' path mapping turns back into the same path.
std::string DosPathOf(const std::string& linux_dir);

// The file the doors' path mapping names, with the drives of `lookup`'s
// environment; nullopt when the path names none (no such drive).
using EnvLookup = platform::dos::EnvLookup;
std::optional<std::string> LinuxPathOf(std::string_view dos_path, const EnvLookup& lookup);

std::string ConfigFileName(int node);    // "CONFIG.<n>"
std::string DoorInfoFileName(int node);  // "WQDOOR.<n>"

// Opens a regular file (through symlinks) for reading only: a FIFO would
// hold the open until a writer came, and a device's open may act on it.
// What is opened is checked again, in case the name changed in between.
// The descriptor, or why there is none.
Result<int> OpenRegularFile(const std::string& path);
// A regular file's whole content; a problem for one that cannot be read or
// is no regular file. Reading stops once the content is past `limit`, so a
// caller can refuse a file too large without reading all of it.
Result<std::string> ReadWholeFile(const std::string& path,
                                  std::size_t limit = std::numeric_limits<std::size_t>::max());
// Writes the file as the doors write back their records: a symlink's target,
// not the link; where a new file can take the old one's place with its
// owner and mode (or for a new file), through a temporary of a fresh name
// beside it, synced and renamed over it, so a reader never sees half of
// it; else (a second name, a directory not writable, an owner this
// program cannot give) over the old file in place, cut to length and
// synced. Only a regular file is written.
Done WriteWholeFile(const std::string& path, std::string_view bytes);

// "1".."255" only; nullopt otherwise.
std::optional<int> ParseNode(std::string_view text);

}  // namespace wqhost
