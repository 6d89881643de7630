// Fuzz target: the station table of a network fileblock.
//
// The input is the dialog file of a sound network fileblock: as it stands
// when byte 0 is even, else after the table's tag (so that the fuzzer
// reaches the slots). Two stations open the fileblock in network mode, one
// of them possibly read-only, read and write under the fileblock lock and
// close it again. Waits for locks are counted, not slept.
//
// What must hold: no sanitizer report, no hang; every operation succeeds
// or fails with a code; the data and index files stay sound whatever the
// table holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/mem_env.h"
#include "storage/check.h"
#include "storage/engine.h"

namespace {

using zoz::platform::MemEnv;
namespace st = zoz::storage;

constexpr char kName[] = "/n/N";
constexpr char kDialog[] = "/n/N.DIA";

[[noreturn]] void Fail(const char* what, long a = 0) {
  std::fprintf(stderr, "invariant broken: %s (%ld)\n", what, a);
  std::abort();
}

class NoSleepEnv : public zoz::platform::EnvWrapper {
 public:
  explicit NoSleepEnv(Env* target) : EnvWrapper(target) {}
  void SleepMs(int) override {
    if (++sleeps > 100000) Fail("a station waits without end");
  }
  int sleeps = 0;
};

void Expect(st::Storage& s, const char* what) {
  if (!s.StoreOk() && s.StoreError() == 0) Fail(what);
  if (s.StoreOk() && s.StoreError() != 0) Fail(what, s.StoreError());
}

struct Base {
  Base() {
    if (!env.CreateDirectories("/n").ok()) Fail("directory");
    NoSleepEnv quiet(&env);
    st::Storage s(quiet);
    if (s.InitStorage(st::kNetwork, 16) == 0) Fail("init");
    st::KeyDescriptions kd{};
    kd[0] = {6, false};
    kd[1] = {2, true};
    s.CreateFileBlock(kName, 40, 2, kd);
    st::FileBlock* fb = nullptr;
    st::OpenMode mode;
    mode.net = true;
    s.OpenFileBlock(fb, kName, mode);
    if (fb == nullptr) Fail("open base", s.StoreError());
    s.LockFileBlock(fb);
    for (int i = 0; i < 200; ++i) {
      std::int32_t ref = 0;
      std::string rec(40, static_cast<char>('a' + i % 26));
      s.AddRecord(fb, ref, rec.data(), rec.size());
      s.AddKey(fb, 1, ref, std::to_string(100000 + i));
      s.AddKey(fb, 2, ref, std::to_string(10 + i % 7));
      if (!s.StoreOk()) Fail("fill base", s.StoreError());
    }
    s.UnlockFileBlock(fb);
    s.CloseFileBlock(fb);
    s.ExitStorage();
    snapshot = env.TakeSnapshot();
  }
  MemEnv env;
  std::shared_ptr<const MemEnv::Snapshot> snapshot;
};

void Work(st::Storage& s, st::FileBlock* fb, int seed, bool write) {
  std::int32_t ref = 0;
  st::Key key;
  s.ClearKey(fb, 1);
  for (int i = 0; i < 30; ++i) {
    s.NextKey(fb, 1, ref, key);
    Expect(s, "next");
    if (!s.StoreOk()) break;
  }
  if (!write) return;
  for (int i = 0; i < 6; ++i) {
    s.LockFileBlock(fb);
    Expect(s, "lock");
    if (!s.StoreOk()) continue;
    std::string rec(40, 'w');
    s.AddRecord(fb, ref, rec.data(), rec.size());
    Expect(s, "add record");
    if (s.StoreOk()) {
      s.AddKey(fb, 1, ref, "W" + std::to_string(seed * 10 + i));
      Expect(s, "add key");
    }
    s.UnlockFileBlock(fb);
    Expect(s, "unlock");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Base base;
  if (size < 1) return 0;
  base.env.RestoreSnapshot(*base.snapshot);
  std::string dialog(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 1) dialog = std::string("\0\xD0\x07", 3) + dialog;
  base.env.SetFileBytes(kDialog, dialog);

  NoSleepEnv env_a(&base.env), env_b(&base.env);
  st::Storage a(env_a), b(env_b);
  if (a.InitStorage(st::kNetwork, 8) == 0 || b.InitStorage(st::kNetwork, 8) == 0) Fail("init");
  st::OpenMode mode;
  mode.net = true;
  st::OpenMode mode_b = mode;
  mode_b.read_only = (data[0] & 2) != 0;
  st::FileBlock* fa = nullptr;
  st::FileBlock* fb = nullptr;
  a.OpenFileBlock(fa, kName, mode);
  Expect(a, "open a");
  b.OpenFileBlock(fb, kName, mode_b);
  Expect(b, "open b");
  if (fa) Work(a, fa, 1, true);
  if (fb) Work(b, fb, 2, !mode_b.read_only);
  if (fa) Work(a, fa, 3, true);
  if (fa) a.CloseFileBlock(fa);
  Expect(a, "close a");
  if (fb) b.CloseFileBlock(fb);
  Expect(b, "close b");
  a.ExitStorage();
  b.ExitStorage();
  bool sound = true;
  for (const st::Problem& p : st::CheckFileBlock(base.env, kName, {})) {
    std::fprintf(stderr, "  %s\n", p.Line().c_str());
    sound = false;
  }
  if (!sound) Fail("the stations left an unsound fileblock");
  return 0;
}
