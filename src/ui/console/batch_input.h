// The input of the batch forms: lines of standard input.
#pragma once

#include <iostream>
#include <string>
#include <string_view>

namespace zoz::console {

// Calls f(line_number, line) for every line of standard input that is not
// empty, without its line end (LF or CRLF); numbers count every line from 1.
template <typename F>
void ForEachInputLine(F f) {
  std::string line;
  long line_number = 0;
  while (std::getline(std::cin, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) f(line_number, std::string_view(line));
  }
}

}  // namespace zoz::console
