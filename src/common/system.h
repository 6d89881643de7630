// The conversions that ask the platform: clock and file system.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/dates.h"
#include "platform/env.h"

namespace zoz {

DayNumber Today(platform::Env& env);
std::int32_t SecondsOfDay(platform::Env& env);
// True when a search for name (wildcards allowed) finds an ordinary file or
// a directory; hidden and system entries are not found.
bool FileExists(platform::Env& env, std::string_view name);
// Size (32 bits) of the first entry that the same search finds; 0 if none.
// A size of 4 GiB or more gives 0xFFFFFFFF.
std::uint32_t FileSizeOf(platform::Env& env, std::string_view name);
// Trimmed; a single letter A-Z or a-z gets ":\" appended, an empty path
// becomes the root (the platform's separator); true when the free-space
// query on that path succeeds.
bool DriveReady(platform::Env& env, std::string_view path);

}  // namespace zoz
