// Lists written for spreadsheet programs set to German: UTF-8 with a byte
// order mark (else they read the bytes as the local code page), fields
// separated by semicolons (the comma is the decimal sign), lines ended by
// CR LF. A field holding a separator, a quote, a line break or blanks at an
// end is put in quotes, its quotes doubled.
#pragma once

#include <string_view>

namespace zoz::app::csv_format {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr char kSeparator = ';';
inline constexpr char kQuote = '"';
inline constexpr std::string_view kLineEnd = "\r\n";

}  // namespace zoz::app::csv_format
