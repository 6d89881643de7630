// Fuzz target: a member, club-account or bookkeeping record of PC-CLB
// through the conversion run's read, conversion and write-back.
//
// A small sample installation (one club, its old-new file imported) is
// built at the first call. Byte 0 picks the file (member, item or
// bookkeeping file), byte 1 which record of it (the nth entry of key 1);
// the rest edits that record's bytes as the engine keeps them (scrambled,
// as PC-CLB writes them), in steps of 3 bytes and data: a 16-bit offset
// (modulo the length plus one) and a byte whose top two bits give the edit
// (xor, overwrite, cut at the offset, extend by 4 times the low six bits)
// and whose low six bits the number of data bytes for xor and overwrite.
// Then the run converts the club.
//
// What must hold: no sanitizer report, no hang; the run does its work
// (completed, or completed with failures); every fileblock passes the
// checker afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostdata/club_data.h"
#include "support/sample_installation.h"

namespace {

namespace st = zoz::storage;
using zoz::testing::MemSample;

[[noreturn]] void Fail(const char* what, long a = 0) {
  std::fprintf(stderr, "invariant broken: %s (%ld)\n", what, a);
  std::abort();
}

MemSample Build() {
  zoz::sample::SampleOptions options;
  options.clubs = 1;
  options.members = 8;
  options.bookings = 8;
  MemSample s = zoz::testing::BuildMemSample(options, ZOZ_DIST_DIR);
  if (!s.error.empty()) {
    std::fprintf(stderr, "no sample: %s\n", s.error.c_str());
    std::abort();
  }
  {
    zoz::testing::ToolRun tool(*s.env);
    if (tool.Import("AltNeu_lang.txt") != zoz::app::JobOutcome::kCompleted) Fail("import");
  }
  s.snapshot = s.env->TakeSnapshot();
  return s;
}

// Applies the edits to a record's bytes.
std::string Edited(std::string record, const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  while (size - pos >= 3) {
    const std::size_t offset = (data[pos] | data[pos + 1] << 8) % (record.size() + 1);
    const int op = data[pos + 2] >> 6;
    const std::size_t len = data[pos + 2] & 63;
    pos += 3;
    if (op == 2) {
      record.resize(offset);
    } else if (op == 3) {
      record.resize(record.size() + 4 * len, '\0');
    } else {
      const std::size_t n = std::min(len, size - pos);
      if (record.size() < offset + n) record.resize(offset + n, '\0');
      for (std::size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(data[pos + i]);
        record[offset + i] = op == 0 ? static_cast<char>(record[offset + i] ^ c) : c;
      }
      pos += n;
    }
  }
  return record;
}

// Edits the stored bytes of the nth record of key 1.
void Damage(zoz::platform::MemEnv& env, const char* file, int nth, const std::uint8_t* data, std::size_t size) {
  const std::string base = std::string(zoz::testing::kSampleDataDirectory) + "000000_0000_000001_" + file;
  st::Storage engine(env);
  if (engine.InitStorage(st::kSingleUser, 16) == 0) Fail("init");
  engine.SetDataExtension("clb");
  engine.SetIndexExtension("clb");
  st::FileBlock* fb = nullptr;
  engine.OpenFileBlock(fb, base + "_Dat;" + base + "_Idx", {});
  if (fb == nullptr) Fail("open", engine.StoreError());
  std::int32_t ref = 0;
  st::Key key;
  engine.ClearKey(fb, 1);
  for (int i = 0; i <= nth; ++i) {
    engine.NextKey(fb, 1, ref, key);
    if (!engine.StoreOk()) break;
  }
  if (engine.StoreOk()) {
    std::vector<char> old(70000);
    std::size_t length = 0;
    engine.GetVariableRecord(fb, ref, old.data(), old.size(), length);
    if (engine.StoreOk()) {
      const std::string bytes = Edited(std::string(old.data(), length), data, size);
      engine.PutVariableRecord(fb, ref, bytes.data(), bytes.size());
    } else {
      st::FileBlockInfo info;
      engine.GetFileBlockInfo(fb, &info);
      const std::size_t fixed_length = static_cast<std::size_t>(info.record_length);
      engine.GetRecord(fb, ref, old.data(), fixed_length);
      std::string bytes = Edited(std::string(old.data(), fixed_length), data, size);
      bytes.resize(fixed_length, '\0');
      engine.PutRecord(fb, ref, bytes.data(), bytes.size());
    }
  }
  engine.CloseFileBlock(fb);
  engine.ExitStorage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemSample sample = Build();
  if (size < 3) return 0;
  zoz::platform::MemEnv& env = *sample.env;
  env.RestoreSnapshot(*sample.snapshot);
  static const char* const kFiles[] = {"Daten", "Item", "Fibu"};
  Damage(env, kFiles[data[0] % 3], data[1] % 16, data + 2, size - 2);
  {
    zoz::testing::ToolRun tool(env);
    const zoz::app::JobOutcome outcome = tool.Convert();
    if (outcome != zoz::app::JobOutcome::kCompleted && outcome != zoz::app::JobOutcome::kCompletedWithFailures) {
      std::fprintf(stderr, "%s\n", tool.view.LogText().c_str());
      Fail("the run did not do its work", static_cast<long>(outcome));
    }
  }
  const std::vector<std::string> problems = zoz::testing::SampleProblems(env);
  for (const std::string& p : problems) std::fprintf(stderr, "  %s\n", p.c_str());
  if (!problems.empty()) Fail("the run left an unsound fileblock");
  return 0;
}
