// The crash-simulating file system of the crash tests.
#include "support/crash_env.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zoz::testing {
namespace {

using platform::Access;
using platform::File;
using platform::Share;

class CrashEnvTest : public ::testing::Test {
 protected:
  // Three events on /A (write, flush, write) and two on /B (write, truncate),
  // then a flush of /B: six events.
  void Run() {
    std::unique_ptr<File> a, b;
    ASSERT_TRUE(env_.CreateFile("/A", &a).ok());
    ASSERT_TRUE(env_.CreateFile("/B", &b).ok());
    std::size_t n = 0;
    ASSERT_TRUE(a->WriteAt(0, "0123456789", 10, &n).ok());
    ASSERT_TRUE(a->Flush().ok());
    ASSERT_TRUE(a->WriteAt(5, "abcdefghij", 10, &n).ok());
    ASSERT_TRUE(b->WriteAt(0, "BBBBBBBB", 8, &n).ok());
    ASSERT_TRUE(b->Truncate(4).ok());
    ASSERT_TRUE(b->Flush().ok());
  }
  std::string Bytes(const std::string& path) {
    std::string s;
    EXPECT_TRUE(env_.mem().GetFileBytes(path, &s));
    return s;
  }

  CrashEnv env_;
};

TEST_F(CrashEnvTest, CountsEveryWriteTruncateAndFlush) {
  Run();
  EXPECT_EQ(env_.events(), 6u);
  EXPECT_FALSE(env_.crashed());
  env_.Restart();
  EXPECT_EQ(Bytes("/A"), "01234abcdefghij");
  EXPECT_EQ(Bytes("/B"), "BBBB");
}

TEST_F(CrashEnvTest, KeptDroppedOrTornUnflushedWrites) {
  // Crash at the flush of /B (event 6): /A's second write and /B's write and
  // truncate are unflushed.
  env_.CrashAt(6, CrashEnv::Loss::kKeep);
  Run();
  EXPECT_TRUE(env_.crashed());
  env_.Restart();
  EXPECT_EQ(Bytes("/A"), "01234abcdefghij");
  EXPECT_EQ(Bytes("/B"), "BBBB");

  env_.CrashAt(6, CrashEnv::Loss::kDrop);
  Run();
  env_.Restart();
  EXPECT_EQ(Bytes("/A"), "0123456789");
  EXPECT_EQ(Bytes("/B"), "");

  // Torn: every outcome is the flushed part plus a prefix of the write.
  std::set<std::string> seen;
  for (std::uint32_t seed = 0; seed < 60; ++seed) {
    env_.CrashAt(6, CrashEnv::Loss::kTear, seed);
    Run();
    env_.Restart();
    const std::string a = Bytes("/A");
    const std::string full = "01234abcdefghij";
    ASSERT_GE(a.size(), 10u);
    const std::size_t written = a.size() > 10 ? a.size() - 5 : [&] {
      std::size_t k = 0;
      while (k < 5 && a[5 + k] == full[5 + k]) ++k;
      return k;
    }();
    EXPECT_EQ(a.substr(0, 5 + written), full.substr(0, 5 + written)) << seed;
    seen.insert(a);
  }
  EXPECT_GE(seen.size(), 5u);  // whole, lost and several cuts
}

TEST_F(CrashEnvTest, CrashingEventDoesNotHappenAndLaterIoIsLost) {
  // Crash at /A's second write (event 3): in keep mode it never happened,
  // and /B's flushed bytes after the crash are lost as well.
  env_.CrashAt(3, CrashEnv::Loss::kKeep);
  Run();
  env_.Restart();
  EXPECT_EQ(Bytes("/A"), "0123456789");
  EXPECT_EQ(Bytes("/B"), "");
}

TEST_F(CrashEnvTest, TornWritesEndOnSectorBoundaries) {
  std::set<std::size_t> sizes;
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    env_.CrashAt(2, CrashEnv::Loss::kTear, seed, 512);
    std::unique_ptr<File> f;
    ASSERT_TRUE(env_.CreateFile("/S", &f).ok());
    std::size_t n = 0;
    const std::string big(2000, 'x');
    ASSERT_TRUE(f->WriteAt(100, big.data(), big.size(), &n).ok());
    ASSERT_TRUE(f->Flush().ok());
    f.reset();
    env_.Restart();
    const std::string s = Bytes("/S");
    sizes.insert(s.size());
  }
  // Lost (0), cut at 512, 1024, 1536, or whole (2100).
  for (std::size_t size : sizes) {
    EXPECT_TRUE(size == 0 || size == 2100 || size % 512 == 0) << size;
  }
  EXPECT_GE(sizes.size(), 3u);
}

}  // namespace
}  // namespace zoz::testing
