// Fuzz target: PC-CLB's password file.
//
// The input is the file as it lies on disk, scrambled. Byte 0 decides
// whether it is taken as it stands or scrambled here entry by entry (so
// that the fuzzer reaches the entries' contents): then the input is a
// sequence of plain 52-byte headers, each followed by its data block.
//
// What must hold: no sanitizer report, no hang; a found entry has the
// administrator's kind and name, is in use, and its password fits the
// password's room.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/password_check.h"
#include "hostdata/scramble.h"
#include "platform/mem_env.h"

namespace {

namespace app = zoz::app;
namespace pf = zoz::app::password_format;

constexpr char kDirectory[] = "/d/";
constexpr char kPrefix[] = "000000_0000_";

[[noreturn]] void Fail(const char* what, long a = 0) {
  std::fprintf(stderr, "invariant broken: %s (%ld)\n", what, a);
  std::abort();
}

// Scrambles each header and data block of a plain file as PC-CLB stores it.
std::string Scrambled(std::string plain) {
  std::size_t pos = 0;
  while (plain.size() - pos >= pf::kHeaderSize) {
    const auto* h = reinterpret_cast<const std::uint8_t*>(plain.data() + pos);
    const std::size_t length = h[pf::kDataLength] | h[pf::kDataLength + 1] << 8;
    zoz::hostdata::ScrambleBuffer(plain.data() + pos, pf::kHeaderSize, 0);
    pos += pf::kHeaderSize;
    const std::size_t block = std::min(length, plain.size() - pos);
    zoz::hostdata::ScrambleBuffer(plain.data() + pos, block, 0);
    pos += block;
  }
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  zoz::platform::MemEnv env;
  if (!env.CreateDirectories("/d").ok()) Fail("directory");
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 1) bytes = Scrambled(std::move(bytes));
  env.SetFileBytes(app::PasswordFileName(kDirectory, kPrefix), bytes);
  for (const char* user : {"ADMIN", "admin", ""}) {
    app::PasswordEntry e = app::ReadPasswordEntry(env, user, app::kAdministratorKind, kDirectory, kPrefix);
    if (!e.found) continue;
    if (e.header.Kind() != app::kAdministratorKind) Fail("wrong kind");
    if (e.header.InUseByte() != 0) Fail("entry not in use");
    if (e.header.DataLength() > pf::kPasswordRoom) Fail("block beyond its room", e.header.DataLength());
    if (e.password.size() >= pf::kPasswordRoom) Fail("password beyond its room", static_cast<long>(e.password.size()));
    app::WipeText(e.password);
  }
  return 0;
}
