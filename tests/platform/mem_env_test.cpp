// What MemEnv adds to the shared file-system rules: raw access, snapshots,
// fault injection and crash images.
#include "platform/mem_env.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zoz::platform {
namespace {

using IoOp = MemEnv::IoOp;
using CrashMode = MemEnv::CrashMode;

// Reads a file's raw bytes through MemEnv and records a failure naming the path if the file cannot
// be read; in that case the returned string is empty.
std::string Bytes(MemEnv& env, const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(env.GetFileBytes(path, &bytes)) << path;
  return bytes;
}

// Writes the whole string at pos and discards the count of bytes written, so callers see only the
// status.
IoStatus Put(File& f, std::uint64_t pos, const std::string& bytes) {
  std::size_t put = 0;
  return f.WriteAt(pos, bytes.data(), bytes.size(), &put);
}

// Paths match without regard to case and accept either slash. The current directory comes back
// with an upper-case drive letter and kPathSeparator between parts, and relative paths resolve
// against it.
TEST(MemEnvTest, RawBytesAndDrives) {
  MemEnv env;
  ASSERT_TRUE(env.SetFileBytes("C:\\PC-CLB\\Daten\\M001.DAT", std::string("a\0b", 3)));
  EXPECT_TRUE(env.DirectoryExists("c:/pc-clb/daten"));
  EXPECT_EQ(Bytes(env, "C:/pc-clb/DATEN/m001.dat"), std::string("a\0b", 3));
  EXPECT_TRUE(env.DirectoryExists("D:\\"));  // every drive exists
  ASSERT_TRUE(env.SetCurrentDirectory("c:\\PC-CLB").ok());
  EXPECT_EQ(env.GetCurrentDirectory(), std::string("C:") + kPathSeparator + "PC-CLB");
  EXPECT_TRUE(env.FileExists("Daten\\M001.DAT"));
  ASSERT_TRUE(env.SetCurrentDirectory("C:\\").ok());
  EXPECT_EQ(env.GetCurrentDirectory(), std::string("C:") + kPathSeparator);
  EXPECT_FALSE(env.SetFileBytes("C:\\PC-CLB\\Daten", "x"));  // a directory is in the way

  // Even a shared read-only handle is enough to make SetFileBytes refuse to replace the file.
  std::unique_ptr<File> f;
  ASSERT_TRUE(env.OpenFile("C:\\PC-CLB\\Daten\\M001.DAT", Access::kReadOnly, Share::kShared, &f)
                  .ok());
  EXPECT_FALSE(env.SetFileBytes("C:\\PC-CLB\\Daten\\M001.DAT", "x"));  // open
}

// Key and value names match without regard to case. RegistryText exports the values in .reg text
// form, and SetRegistryText replaces the whole registry, so the earlier HKEY_CURRENT_USER value is
// gone afterwards.
TEST(MemEnvTest, RegistryAndForwardedCalls) {
  MemEnv env;
  ASSERT_TRUE(env.WriteRegistryString(RegistryRoot::kCurrentUser, "Software\\PC-CLB", "Netz", "1"));
  std::string value;
  ASSERT_TRUE(env.ReadRegistryString(RegistryRoot::kCurrentUser, "SOFTWARE\\PC-CLB", "NETZ", &value));
  EXPECT_EQ(value, "1");
  EXPECT_NE(env.RegistryText().find("[HKEY_CURRENT_USER\\Software\\PC-CLB]\n\"Netz\"=\"1\""),
            std::string::npos);
  env.SetRegistryText("[HKEY_LOCAL_MACHINE\\Software\\X]\n\"A\"=\"b\"\n");
  EXPECT_FALSE(env.ReadRegistryString(RegistryRoot::kCurrentUser, "Software\\PC-CLB", "Netz", &value));
  ASSERT_TRUE(env.ReadRegistryString(RegistryRoot::kLocalMachine, "Software\\X", "a", &value));
  EXPECT_EQ(value, "b");

  // Clock and process facts come from the target.
  class FixedClock : public EnvWrapper {
   public:
    FixedClock() : EnvWrapper(nullptr) {}
    LocalTime Now() override { return {2024, 2, 29, 12, 0, 0, 5}; }
  } clock;
  // on_clock must answer Now with the wrapper's fixed date (day 29), not with the real clock.
  MemEnv on_clock(&clock);
  EXPECT_EQ(on_clock.Now().day, 29);
}

// Capacity counts file bytes. After 8 of 10 bytes are used, 2 are free. Writing 5 bytes at 6 would
// need size 11, so it fails as disk full and writes nothing. Writing 10 bytes at 0 reaches exactly
// 10 and fits. Truncating up to 11 exceeds the capacity, while shrinking to 2 succeeds.
TEST(MemEnvTest, CapacityMakesTheDiskFull) {
  MemEnv env;
  env.SetCapacity(10);
  std::unique_ptr<File> f;
  ASSERT_TRUE(env.CreateFile("/a", &f).ok());
  ASSERT_TRUE(Put(*f, 0, "12345678").ok());
  std::uint64_t free_bytes = 0;
  ASSERT_TRUE(env.FreeSpace("/", &free_bytes).ok());
  EXPECT_EQ(free_bytes, 2u);
  const IoStatus full = Put(*f, 6, "abcde");
  EXPECT_EQ(full.kind(), IoError::kDiskFull);
  EXPECT_EQ(Bytes(env, "/a"), "12345678");  // nothing of the failed write
  EXPECT_TRUE(Put(*f, 0, "abcdefghij").ok());  // overwriting and growing into the rest fits
  EXPECT_EQ(f->Truncate(11).kind(), IoError::kDiskFull);
  EXPECT_TRUE(f->Truncate(2).ok());
}

// FailNth counts writes from the moment it is called: the first later write (at 4) succeeds, the
// second (at 8) returns the given status with its OS code, and the trigger does not fire again.
TEST(MemEnvTest, FailNthWriteOrFlush) {
  MemEnv env;
  std::unique_ptr<File> f;
  ASSERT_TRUE(env.CreateFile("/d.dat", &f).ok());
  ASSERT_TRUE(Put(*f, 0, "aaaa").ok());

  env.FailNth(IoOp::kWrite, 2, IoStatus(IoError::kDiskFull, 112));
  EXPECT_TRUE(Put(*f, 4, "bbbb").ok());
  const IoStatus failed = Put(*f, 8, "cccc");
  EXPECT_EQ(failed.kind(), IoError::kDiskFull);
  EXPECT_EQ(failed.os_error(), 112);
  EXPECT_TRUE(Put(*f, 8, "dddd").ok());  // only the nth
  EXPECT_EQ(Bytes(env, "/d.dat"), "aaaabbbbdddd");

  // A write that fails after part of its bytes.
  env.FailNth(IoOp::kWrite, 1, IoStatus(IoError::kDiskFull, 112), 2);
  // Preset to 99 so the check proves that WriteAt sets the partial count, 2 of 4, and that those 2
  // bytes landed.
  std::size_t put = 99;
  EXPECT_EQ(f->WriteAt(12, "eeee", 4, &put).kind(), IoError::kDiskFull);
  EXPECT_EQ(put, 2u);
  EXPECT_EQ(Bytes(env, "/d.dat"), "aaaabbbbddddee");

  // Write and Read at the current position are writes too.
  env.FailNth(IoOp::kWrite, 1, IoStatus(IoError::kAccessDenied, 5));
  EXPECT_EQ(f->Write("x", 1, &put).kind(), IoError::kAccessDenied);
  // Preset to 1 so Tell must overwrite it; a result of 0 shows that the failed Write did not move
  // the position.
  std::uint64_t pos = 1;
  ASSERT_TRUE(f->Tell(&pos).ok());
  EXPECT_EQ(pos, 0u);

  env.FailNth(IoOp::kFlush, 1, IoStatus(IoError::kInvalidHandle, 6));
  EXPECT_EQ(f->Flush().kind(), IoError::kInvalidHandle);
  EXPECT_TRUE(f->Flush().ok());

  // A failed truncate leaves the size at 14, the size after the partial write above.
  env.FailNth(IoOp::kTruncate, 1, IoStatus(IoError::kOther, 1));
  EXPECT_EQ(f->Truncate(0).kind(), IoError::kOther);
  EXPECT_EQ(Bytes(env, "/d.dat").size(), 14u);
}

// The hook is called for each write, truncate and flush, with op, path, offset, length and a
// number counted separately per op: the two writes are 1 and 2, and the flush is 1 again. Creating
// files produces none of the four events. ResetEventCounts sets the per-op counters back to zero.
TEST(MemEnvTest, HookSeesEveryEventCounted) {
  MemEnv env;
  std::vector<MemEnv::IoEvent> seen;
  env.SetFaultHook([&](const MemEnv::IoEvent& e) {
    seen.push_back(e);
    return MemEnv::FaultAction::Proceed();
  });
  std::unique_ptr<File> a, b;
  ASSERT_TRUE(env.CreateFile("/a", &a).ok());
  ASSERT_TRUE(env.CreateFile("/b", &b).ok());
  ASSERT_TRUE(Put(*a, 3, "xy").ok());
  ASSERT_TRUE(Put(*b, 0, "z").ok());
  ASSERT_TRUE(b->Truncate(7).ok());
  ASSERT_TRUE(a->Flush().ok());
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].op, IoOp::kWrite);
  EXPECT_EQ(seen[0].path, "/a");
  EXPECT_EQ(seen[0].offset, 3u);
  EXPECT_EQ(seen[0].length, 2u);
  EXPECT_EQ(seen[0].number, 1u);
  EXPECT_EQ(seen[1].number, 2u);
  EXPECT_EQ(seen[1].path, "/b");
  EXPECT_EQ(seen[2].op, IoOp::kTruncate);
  EXPECT_EQ(seen[2].offset, 7u);
  EXPECT_EQ(seen[3].op, IoOp::kFlush);
  EXPECT_EQ(seen[3].number, 1u);
  EXPECT_EQ(env.EventCount(IoOp::kWrite), 2u);
  env.ResetEventCounts();
  EXPECT_EQ(env.EventCount(IoOp::kWrite), 0u);
}

// One file with a flushed "AAAA" and an unflushed "BB" at 2, then a crash
// at the next write ("CC" at 4).
std::string CrashAfterUnflushedWrite(CrashMode mode, std::uint32_t seed = 0) {
  // Until Restart a crash cannot be seen: the crashing write, later flushes and new files all
  // succeed, and reads show everything written, "AABBCC". Restart then kills the handle, drops
  // what was created after the crash, and leaves /f as the crash image chosen by mode and seed.
  MemEnv env;
  std::unique_ptr<File> f;
  EXPECT_TRUE(env.CreateFile("/f", &f).ok());
  EXPECT_TRUE(Put(*f, 0, "AAAA").ok());
  EXPECT_TRUE(f->Flush().ok());
  EXPECT_TRUE(Put(*f, 2, "BB").ok());
  env.CrashAtNth(IoOp::kWrite, 1, mode, seed);
  EXPECT_TRUE(Put(*f, 4, "CC").ok());  // the code under test runs on unaware
  EXPECT_TRUE(env.crashed());
  EXPECT_TRUE(f->Flush().ok());
  EXPECT_TRUE(env.SetFileBytes("/after-crash", "lost"));
  EXPECT_EQ(Bytes(env, "/f"), "AABBCC");

  env.Restart();
  EXPECT_FALSE(env.crashed());
  char c = 0;
  std::size_t got = 0;
  EXPECT_EQ(f->ReadAt(0, &c, 1, &got).kind(), IoError::kInvalidHandle);
  EXPECT_FALSE(env.FileExists("/after-crash"));
  std::unique_ptr<File> again;  // the dead process's handle holds no share lock any more
  EXPECT_TRUE(env.OpenFile("/f", Access::kReadWrite, Share::kExclusive, &again).ok());
  return Bytes(env, "/f");
}

// With "AAAA" flushed, keeping unflushed writes gives "AABB" and the crashing "CC" is not kept;
// dropping them gives the flushed "AAAA".
TEST(MemEnvTest, CrashKeepsOrDropsUnflushedWrites) {
  EXPECT_EQ(CrashAfterUnflushedWrite(CrashMode::kKeepUnflushed), "AABB");
  EXPECT_EQ(CrashAfterUnflushedWrite(CrashMode::kDropUnflushed), "AAAA");
}

TEST(MemEnvTest, TornCrashLeavesEachUnflushedWriteWholeCutOrLost) {
  // Every outcome is the flushed state with each of "BB" at 2 and "CC" at 4
  // lost, whole or cut short; over many seeds several of them occur.
  const std::set<std::string> possible = {"AAAA", "AABA", "AABB", "AAAAC", "AABAC", "AABBC",
                                          "AAAACC", "AABACC", "AABBCC"};
  std::set<std::string> seen;
  // 40 seeds form the sample; requiring at least 4 distinct outcomes shows that the seed really
  // changes how writes are torn.
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    const std::string bytes = CrashAfterUnflushedWrite(CrashMode::kTearUnflushed, seed);
    EXPECT_EQ(possible.count(bytes), 1u) << bytes;
    seen.insert(bytes);
  }
  EXPECT_GE(seen.size(), 4u);
}

// A crash at the flush counts as a crash before it: with kDropUnflushed the bytes "new" are lost,
// but the file's creation survives.
TEST(MemEnvTest, CrashAtFlushLosesWhatTheFlushWouldHaveSaved) {
  MemEnv env;
  ASSERT_TRUE(env.CreateDirectories("/x").ok());
  std::unique_ptr<File> f;
  ASSERT_TRUE(env.CreateFile("/x/f", &f).ok());
  ASSERT_TRUE(Put(*f, 0, "new").ok());
  env.CrashAtNth(IoOp::kFlush, 1, CrashMode::kDropUnflushed);
  EXPECT_TRUE(f->Flush().ok());
  env.Restart();
  EXPECT_EQ(Bytes(env, "/x/f"), "");  // created (a directory change) but empty
}

// Restart without a crash keeps unflushed data but invalidates handles and their byte-range locks,
// so a new exclusive open and a lock on the same range succeed. The final refused lock shows that
// resetting the stale handle did not release g's lock.
TEST(MemEnvTest, RestartWithoutCrashKeepsDataAndDropsHandles) {
  MemEnv env;
  std::unique_ptr<File> f;
  ASSERT_TRUE(env.CreateFile("/f", &f).ok());
  ASSERT_TRUE(Put(*f, 0, "unflushed").ok());
  ASSERT_TRUE(f->Lock(0, 1).ok());
  env.Restart();
  EXPECT_EQ(Put(*f, 0, "x").kind(), IoError::kInvalidHandle);
  std::unique_ptr<File> g;
  ASSERT_TRUE(env.OpenFile("/f", Access::kReadWrite, Share::kExclusive, &g).ok());
  EXPECT_TRUE(g->Lock(0, 1).ok());
  EXPECT_EQ(Bytes(env, "/f"), "unflushed");
  f.reset();  // closing the stale handle touches nothing
  EXPECT_EQ(g->Lock(0, 1).kind(), IoError::kLockViolation);
}

// A snapshot covers both files and registry. Restoring it rolls back contents, removes files made
// later, brings back value 1 and invalidates open handles such as f.
TEST(MemEnvTest, SnapshotAndRestore) {
  MemEnv env;
  ASSERT_TRUE(env.SetFileBytes("/d/a", "one"));
  ASSERT_TRUE(env.WriteRegistryString(RegistryRoot::kCurrentUser, "K", "v", "1"));
  const auto snapshot = env.TakeSnapshot();

  std::unique_ptr<File> f;
  ASSERT_TRUE(env.OpenFile("/d/a", Access::kReadWrite, Share::kExclusive, &f).ok());
  ASSERT_TRUE(Put(*f, 0, "two").ok());
  ASSERT_TRUE(env.SetFileBytes("/d/b", "new"));
  ASSERT_TRUE(env.WriteRegistryString(RegistryRoot::kCurrentUser, "K", "v", "2"));

  env.RestoreSnapshot(*snapshot);
  EXPECT_EQ(Bytes(env, "/d/a"), "one");
  EXPECT_FALSE(env.FileExists("/d/b"));
  std::string value;
  ASSERT_TRUE(env.ReadRegistryString(RegistryRoot::kCurrentUser, "K", "v", &value));
  EXPECT_EQ(value, "1");
  EXPECT_EQ(Put(*f, 0, "three").kind(), IoError::kInvalidHandle);
  std::unique_ptr<File> g;
  EXPECT_TRUE(env.OpenFile("/d/a", Access::kReadWrite, Share::kExclusive, &g).ok());

  // The snapshot is a copy: restoring it twice gives the same state.
  ASSERT_TRUE(Put(*g, 0, "four").ok());
  g.reset();
  env.RestoreSnapshot(*snapshot);
  EXPECT_EQ(Bytes(env, "/d/a"), "one");
}

// Handles may outlive their MemEnv; each call on them, Close included, then returns
// kInvalidHandle.
TEST(MemEnvTest, HandlesOutlivingTheEnvFailCleanly) {
  std::unique_ptr<File> f;
  {
    MemEnv env;
    ASSERT_TRUE(env.CreateFile("/f", &f).ok());
  }
  EXPECT_EQ(Put(*f, 0, "x").kind(), IoError::kInvalidHandle);
  EXPECT_EQ(f->Close().kind(), IoError::kInvalidHandle);
}

}  // namespace
}  // namespace zoz::platform
