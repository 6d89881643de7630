// Behaviour that only the POSIX Env has: what lies on the disk, locks
// between processes, the registry file.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "posix_temp_dir.h"

namespace zoz::platform {
namespace {

using testing::TempDir;

std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteNative(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(PosixEnvTest, FileNamesAreWindows1252OnTheEdgeAndUtf8OnDisk) {
  TempDir dir;
  Env* env = Env::Default();
  std::unique_ptr<File> f;
  // "Müller.dat" in Windows-1252.
  ASSERT_TRUE(env->CreateFile(dir.path() + "\\M\xFCller.dat", &f).ok());
  ASSERT_TRUE(f->Close().ok());
  struct stat st;
  EXPECT_EQ(::stat((dir / "M\xC3\xBCller.dat").c_str(), &st), 0);
  // Found again in upper case, umlaut included.
  EXPECT_TRUE(env->FileExists(dir.path() + "/M\xDCLLER.DAT"));
  const auto found = env->FindFiles(dir.path() + "/*.dat", kFiles);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "M\xFCller.dat");
}

TEST(PosixEnvTest, CurrentDirectoryAndExecutablePath) {
  TempDir dir;
  Env* env = Env::Default();
  const std::string saved = env->GetCurrentDirectory();
  ASSERT_TRUE(env->CreateDirectories(dir.path() + "/Daten").ok());
  ASSERT_TRUE(env->SetCurrentDirectory(dir.path() + "\\DATEN\\").ok());
  char real[4096];
  ASSERT_NE(::realpath((dir / "Daten").c_str(), real), nullptr);
  EXPECT_EQ(env->GetCurrentDirectory(), std::string(real));
  EXPECT_EQ(env->SetCurrentDirectory(dir.path() + "/nix").kind(), IoError::kFileNotFound);
  ASSERT_TRUE(env->SetCurrentDirectory("/").ok());
  EXPECT_EQ(env->GetCurrentDirectory(), "/");
  ASSERT_TRUE(env->SetCurrentDirectory(saved).ok());

  const std::string exe = env->ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_TRUE(env->FileExists(exe));
}

TEST(PosixEnvTest, CreateOverAnOpenFileFailsAndKeepsItsBytes) {
  TempDir dir;
  Env* env = Env::Default();
  WriteNative(dir / "a.dat", "precious");
  std::unique_ptr<File> shared, created;
  ASSERT_TRUE(env->OpenFile(dir / "a.dat", Access::kReadOnly, Share::kShared, &shared).ok());
  EXPECT_EQ(env->CreateFile(dir / "A.DAT", &created).kind(), IoError::kSharingViolation);
  EXPECT_EQ(ReadNative(dir / "a.dat"), "precious");
  ASSERT_TRUE(shared->Close().ok());
  ASSERT_TRUE(env->CreateFile(dir / "A.DAT", &created).ok());
  EXPECT_EQ(ReadNative(dir / "a.dat"), "");  // the existing file was replaced, not a second one made
}

}  // namespace
}  // namespace zoz::platform

#endif  // _WIN32
