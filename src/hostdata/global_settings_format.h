// PC-CLB's global settings record, as far as this system reads it.
//
// The record is 16643 bytes long and stored scrambled as a whole
// (ScrambleBuffer, seed 0) in the global settings file
// <data directory><installation prefix>000000_ASDaten.CLB. Integers are
// little-endian; a path is a short string of capacity 255 (one length byte,
// then 255 bytes, 256 bytes in all). Every other byte belongs to PC-CLB and is
// kept as read.
//
//   offset  size  type     field
//   ------  ----  -------  -------------------------------------------------
//     1796     1  byte     save mode for opening fileblocks (always 0 here)
//     1797     1  byte     network mode (as resolved)
//     1818   256  str[255] DTA directory
//     2074   256  str[255] data directory
//     2330   256  str[255] templates directory
//     2586   256  str[255] save directory
//     2842   256  str[255] temporary directory
//     3098   256  str[255] online-copy directory
//     3354   256  str[255] online-load directory
//     4634   256  str[255] mail directory
//     5402   256  str[255] application-data directory
//     5658   256  str[255] background directory
//     6426   256  str[255] backup directory
//     8236     4  int32    first value copied into a new change file
//     8240     4  int32    second value copied into a new change file
//     8250     4  int32    time stamp tested by the administrator check: date
//                          (a DayNumber)
//     8254     4  int32    time stamp: time of day (seconds since midnight)
//    12031     1  byte     not zero: network mode on
#pragma once

#include <cstddef>

namespace zoz::hostdata::global_settings_format {

inline constexpr std::size_t kRecordSize = 16643;

inline constexpr std::size_t kSaveMode = 1796;
inline constexpr std::size_t kNetworkMode = 1797;
inline constexpr std::size_t kDtaDirectory = 1818;
inline constexpr std::size_t kDataDirectory = 2074;
inline constexpr std::size_t kTemplatesDirectory = 2330;
inline constexpr std::size_t kSaveDirectory = 2586;
inline constexpr std::size_t kTempDirectory = 2842;
inline constexpr std::size_t kOnlineCopyDirectory = 3098;
inline constexpr std::size_t kOnlineLoadDirectory = 3354;
inline constexpr std::size_t kMailDirectory = 4634;
inline constexpr std::size_t kAppDataDirectory = 5402;
inline constexpr std::size_t kBackgroundDirectory = 5658;
inline constexpr std::size_t kBackupDirectory = 6426;
inline constexpr std::size_t kChangeFileValue1 = 8236;
inline constexpr std::size_t kChangeFileValue2 = 8240;
inline constexpr std::size_t kStampDate = 8250;
inline constexpr std::size_t kStampTime = 8254;
inline constexpr std::size_t kNetworkFlag = 12031;

// Capacity of a path field; the field takes one byte more.
inline constexpr std::size_t kPathCapacity = 255;

}  // namespace zoz::hostdata::global_settings_format
