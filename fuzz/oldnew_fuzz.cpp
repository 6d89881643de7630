// Fuzz target: the old-new file through the import into the mapping
// database, and one old-new line through the line parser alone.
//
// Byte 0 picks what the rest is: even, the file. It is imported twice into
// a fresh database (the second import overwrites what the first stored),
// then looked up by the old bank code and account of every line. Odd, one
// line (without its line end): parsed, and the verdict and the fields
// compared with the columns of the line.
//
// What must hold: no sanitizer report, no hang. File: the import starts,
// and a completed one reports no failures; it never stores more records
// than it read lines; the database passes the checker after each import.
// Line: it is taken exactly when its trimmed text has 40 digits and then
// only digits, capitals and blanks; a taken line's bank codes and accounts
// are those of its columns, a short line has no IBAN or BIC, and no field
// exceeds its room.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/fake_main_view.h"
#include "app/mapping_database.h"
#include "app/old_new_import.h"
#include "common/messages.h"
#include "common/text.h"
#include "platform/mem_env.h"
#include "storage/check.h"
#include "storage/engine.h"

namespace {

using zoz::platform::MemEnv;
namespace app = zoz::app;
namespace st = zoz::storage;

constexpr char kDatabase[] = "/prog/ZOZAziror";
constexpr char kFile[] = "/bank/altneu.txt";

[[noreturn]] void Fail(const char* what, long a = 0) {
  std::fprintf(stderr, "invariant broken: %s (%ld)\n", what, a);
  std::abort();
}

void ExpectSound(MemEnv& env) {
  bool sound = true;
  for (const st::Problem& p : st::CheckFileBlock(env, kDatabase, st::FileBlockExtensions{"dat", "idx"})) {
    std::fprintf(stderr, "  %s\n", p.Line().c_str());
    sound = false;
  }
  if (!sound) Fail("the import left an unsound database");
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

void Line(std::string_view raw) {
  app::MappingRecord record;
  const bool taken = app::ParseOldNewLine(raw, &record);
  const std::string line = zoz::TrimText(raw);
  bool valid = line.size() >= 40;
  for (std::size_t i = 0; valid && i < line.size(); ++i) {
    const char c = line[i];
    valid = i < 40 ? Digit(c) : Digit(c) || (c >= 'A' && c <= 'Z') || c == ' ';
  }
  if (taken != valid) Fail("a line taken against its columns", valid);
  if (!taken) return;
  if (record.OldCode() != std::stol(line.substr(22, 8))) Fail("old bank code", record.OldCode());
  if (record.NewCode() != std::stol(line.substr(32, 8))) Fail("new bank code", record.NewCode());
  if (record.OldAccount() != line.substr(0, 10) || record.NewAccount() != line.substr(10, 10)) Fail("account");
  const bool long_line = line.size() > 50;
  for (const std::string& iban : {record.OldIban(), record.NewIban()}) {
    if (iban.size() > 22 || (!long_line && !iban.empty())) Fail("IBAN", static_cast<long>(iban.size()));
  }
  for (const std::string& bic : {record.OldBic(), record.NewBic()}) {
    if (bic.size() > 11 || (!long_line && !bic.empty())) Fail("BIC", static_cast<long>(bic.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 1) {
    Line(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  ++data;
  --size;
  MemEnv env;
  if (!env.CreateDirectories("/prog").ok() || !env.CreateDirectories("/bank").ok()) Fail("directory");
  env.SetFileBytes(kFile, std::string(reinterpret_cast<const char*>(data), size));
  st::Storage storage(env);
  if (storage.InitStorage(st::kSingleUser, 16) == 0) Fail("init");
  zoz::Messages messages(env);
  app::MappingDatabase database(storage, kDatabase);
  for (int round = 0; round < 2; ++round) {
    app::testing::FakeMainView view;
    const app::ImportResult r = app::BDataBaseClick(env, view, messages, database, zoz::Text(kFile));
    if (r.outcome == app::ImportResult::Outcome::kNotStarted) Fail("import not started");
    if (r.outcome == app::ImportResult::Outcome::kCompleted && r.failures != 0) Fail("failures reported as success");
    if (r.records_added + r.records_overwritten > r.lines_read) Fail("more records than lines", r.lines_read);
    ExpectSound(env);
  }
  if (!database.OpenMappingDatabase(app::kMappingReadOnly)) Fail("open after import");
  std::size_t start = 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() < 40) continue;
    app::MappingRecord record;
    database.FindByAccount(line.substr(22, 8), line.substr(0, 10), record);
  }
  database.CloseMappingDatabase();
  storage.ExitStorage();
  return 0;
}
