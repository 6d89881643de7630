// A message file with the tool's five messages, built in a test's env.
#pragma once

#include <string>

#include "common/messages.h"
#include "platform/mem_env.h"

namespace zoz::app::testing {

// Message n has the title "Meldung n" and the line "Text n"; 1 is a
// question, 5 shows its two placeholders.
inline void BuildTestMessages(platform::MemEnv& env, Messages& messages) {
  std::string text;
  for (int n = 1; n <= 5; ++n) {
    text += "INDEX=" + std::to_string(n) + "\r\nART=" + (n == 1 ? "3" : "2") + "\r\nDEF=1\r\n";
    text += "Meldung " + std::to_string(n) + "\r\n";
    text += n == 5 ? std::string("Stand /&1&\\ /&2&\\\r\n") : "Text " + std::to_string(n) + "\r\n";
    text += "EOF\r\n";
  }
  env.SetFileBytes("/msg/ZOZAziror.txt", text);
  ConvertMessageText(env, "/msg/ZOZAziror.txt", "/msg/ZOZAziror.clb");
  messages.OpenMessageFile("/msg/ZOZAziror.clb");
}

}  // namespace zoz::app::testing
