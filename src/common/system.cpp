// The conversions that ask the platform for the clock and the file system.
#include "common/system.h"

#include <cstdint>
#include <limits>
#include <string>

#include "common/text.h"

namespace zoz {

DayNumber Today(platform::Env& env) {
  const platform::LocalTime now = env.Now();
  return DateToDayNumber(now.day, now.month, now.year);
}

std::int32_t SecondsOfDay(platform::Env& env) {
  const platform::LocalTime now = env.Now();
  return now.hour * 3600 + now.minute * 60 + now.second;
}

bool FileExists(platform::Env& env, std::string_view name) {
  return !env.FindFiles(std::string(name), platform::kFiles | platform::kDirectories).empty();
}

std::uint32_t FileSizeOf(platform::Env& env, std::string_view name) {
  const auto entries = env.FindFiles(std::string(name), platform::kFiles | platform::kDirectories);
  if (entries.empty()) return 0;
  // A file of 4 GiB or more reports the largest size that 32 bits hold
  // rather than the low half of its size.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(entries.front().size > kMax ? kMax : entries.front().size);
}

bool DriveReady(platform::Env& env, std::string_view path) {
  Text target = TrimText(path);
  if (target.empty()) {
    target.push_back(platform::kPathSeparator);
  } else if (target.size() == 1 && ((target[0] >= 'A' && target[0] <= 'Z') ||
                                    (target[0] >= 'a' && target[0] <= 'z'))) {
    target += ":\\";
  }
  std::uint64_t bytes = 0;
  return env.FreeSpace(target, &bytes).ok();
}

}  // namespace zoz
