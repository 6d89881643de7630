// Windows-1252 paths to native POSIX paths, with the case-insensitive lookup
// of names that Windows file systems give.
#pragma once

#include <string>

#include "platform/env.h"

namespace zoz::platform::posix {

struct NativePath {
  // The UTF-8 path with '/' separators. Components that exist are spelled as
  // on disk; the rest as given.
  std::string path;
  // Length of the leading part of path that exists (0: nothing did).
  std::size_t existing_length = 0;
  bool exists = false;
};

// Converts to UTF-8, turns '\' into '/', drops empty and trailing
// components (the root stays "/"). A name that does not exist exactly is
// looked up case-insensitively, component by component; where several
// entries match, the first in byte order is taken.
NativePath ResolvePath(const std::string& cp1252_path);

// Tells the case-insensitive lookup that this process has just created the
// entry native_path (a file or directory that did not exist under any
// spelling), so that it need not read the directory again.
void NoteCreated(const std::string& native_path);

// IoStatus for an errno. For ENOENT, `native_path` tells the two kinds apart:
// kFileNotFound when its directory exists, else kPathNotFound.
IoStatus ErrnoStatus(int err, const std::string& native_path = std::string());

// The directory part of a native path ("." when it has none).
std::string DirectoryOf(const std::string& native_path);

}  // namespace zoz::platform::posix
