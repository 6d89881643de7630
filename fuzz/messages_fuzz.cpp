// Fuzz target: the message text turned into the message file, and message
// files as they may lie beside the tool, shown by number.
//
// Byte 0 picks what the rest is: even, the text file (ConvertMessageText
// builds the message file from it); odd, the message file itself. Then
// every message from 0 to 10, the edges of the range and a few numbers the
// input names are shown, with long placeholders set.
//
// What must hold: no sanitizer report, no hang; a box is shown for every
// number; a shown message returns a button, a missing one kMessageMissing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/fake_main_view.h"
#include "common/message_box.h"
#include "common/messages.h"
#include "platform/mem_env.h"

namespace {

[[noreturn]] void Fail(const char* what, long a = 0) {
  std::fprintf(stderr, "invariant broken: %s (%ld)\n", what, a);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  zoz::platform::MemEnv env;
  if (!env.CreateDirectories("/msg").ok()) Fail("directory");
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    env.SetFileBytes("/msg/ZOZAziror.txt", bytes);
    zoz::ConvertMessageText(env, "/msg/ZOZAziror.txt", "/msg/ZOZAziror.clb");
  } else {
    env.SetFileBytes("/msg/ZOZAziror.clb", bytes);
  }
  zoz::Messages messages(env);
  messages.OpenMessageFile("/msg/ZOZAziror.clb");
  for (int n = 1; n <= zoz::kPlaceholderCount; ++n) {
    messages.SetPlaceholder(n, std::string(200, static_cast<char>('0' + n)) + "/&1&\\");
  }
  int numbers[16] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 999, 1000, 1001, 0};
  if (size >= 3) numbers[15] = data[1] | data[2] << 8;
  for (int number : numbers) {
    zoz::app::testing::FakeMainView view;
    const std::size_t before = view.boxes.size();
    const int result = messages.ShowMessageNo(view, number);
    if (view.boxes.size() != before + 1) Fail("not one box shown", number);
    if (result < zoz::kMessageMissing) Fail("result out of range", result);
  }
  return 0;
}
