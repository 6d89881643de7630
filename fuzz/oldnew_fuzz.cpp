// Fuzz target: an old-new file through the import into the mapping database.
//
// The input is the file. It is imported twice into a fresh database (the
// second import overwrites what the first stored), then looked up by the
// old bank code and account of every line.
//
// What must hold: no sanitizer report, no hang; the import starts, and a
// completed one reports no failures; it never stores more records than it
// read lines; the database passes the checker after each import.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/fake_main_view.h"
#include "app/mapping_database.h"
#include "app/old_new_import.h"
#include "common/messages.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
