// Fuzz target: the bank code file and the IBAN rule list through the
// builders of the bank and SEPA directories.
//
// Byte 0 picks the file: even, the bank code file; odd, the rule list.
// A parse that finds no bad line is written as a directory and, for the
// bank code file, every bank code read is looked up in it.
//
// What must hold: no sanitizer report, no hang; a build that fails says
// why; a directory written passes the checker, and every main entry of the
// file is found in it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "banking/bank_directory.h"
#include "banking/directory_builder.h"
#include "platform/mem_env.h"
#include "storage/check.h"
#include "storage/engine.h"

namespace {

namespace bk = zoz::banking;
namespace st = zoz::storage;

constexpr char kAppData[] = "/app/";

[[noreturn]] void Fail(const char* what, long a = 0) {
  std::fprintf(stderr, "invariant broken: %s (%ld)\n", what, a);
  std::abort();
}

void ExpectSound(zoz::platform::MemEnv& env, const char* name, const st::FileBlockExtensions& ext) {
  bool sound = true;
  for (const st::Problem& p : st::CheckFileBlock(env, std::string(kAppData) + name, ext)) {
    std::fprintf(stderr, "  %s\n", p.Line().c_str());
    sound = false;
  }
  if (!sound) Fail("a directory written is unsound");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  zoz::platform::MemEnv env;
  if (!env.CreateDirectories(kAppData).ok()) Fail("directory");
  std::vector<std::string> errors;
  if (data[0] % 2 == 0) {
    std::vector<bk::BankDirectoryEntry> entries;
    if (!bk::ParseBankCodeFile(bytes, entries, errors)) return 0;
    if (entries.empty()) return 0;
    const bk::DirectoryBuild build = bk::WriteBankDirectory(env, kAppData, entries);
    if (!build.ok) {
      if (build.errors.empty()) Fail("a failed build without a reason");
      return 0;
    }
    ExpectSound(env, "BLZ", {"DAT", "IDX"});
    st::Storage engine(env);
    if (engine.InitStorage(st::kSingleUser, 16) == 0) Fail("init");
    {
      bk::BankDirectory directory(engine, kAppData);
      if (!directory.Open()) Fail("the directory written does not open");
      for (const bk::BankDirectoryEntry& e : entries) {
        if (e.k != bk::kMainEntry) continue;
        const std::string code = bk::FormatBankCode(e.record.bank_code);
        bk::BankDirectoryRecord found;
        if (!directory.FindBank(code, found)) Fail("a bank of the file is missing", e.record.bank_code);
        (void)directory.FindRouteOpen(code);
      }
    }
    engine.ExitStorage();
  } else {
    std::vector<bk::IbanRuleRecord> records;
    if (!bk::ParseSepaRules(bytes, records, errors)) return 0;
    if (records.empty()) return 0;
    const bk::DirectoryBuild build = bk::WriteSepaDirectory(env, kAppData, records);
    if (!build.ok) {
      if (build.errors.empty()) Fail("a failed build without a reason");
      return 0;
    }
    ExpectSound(env, "Sepa", {"dat", "idx"});
  }
  return 0;
}
