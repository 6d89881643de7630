// The preview, the change list, backups and restore, and the export for the
// bank as processes on POSIX, on a sample installation built by `zozaziror
// sample`: a dry run leaves every file of the installation as it was, bytes
// and times; its list is the real run's; a restore gives back every file.
#ifndef _WIN32

#include <dirent.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ui/console/console_process.h"

namespace zoz::console {
namespace {

using ::testing::HasSubstr;
using testing::ConsoleRun;
using testing::ReadFileBytes;
using testing::RunConsole;
using testing::Shown;

// Defaulted == compares bytes and modification time, so a file rewritten with identical bytes
// still counts as changed.
struct FileState {
  std::string bytes;
  long long mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};

// Every file under dir with its bytes and modification time.
void Scan(const std::string& dir, std::map<std::string, FileState>* files) {
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened scans as empty.
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // Skipping these two entries keeps the recursion from looping.
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    // stat follows symbolic links; entries it cannot stat are left out.
    if (::stat(path.c_str(), &st) != 0) continue;
    // Keys are full paths built from dir, so two scans of the same root line up.
    if (S_ISDIR(st.st_mode)) {
      Scan(path, files);
    } else {
      (*files)[path] = {ReadFileBytes(path), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
  }
  ::closedir(d);
}

std::map<std::string, FileState> Scan(const std::string& dir) {
  std::map<std::string, FileState> files;
  Scan(dir, &files);
  return files;
}

// The files that differ between two scans, or are in one only.
std::vector<std::string> Changed(const std::map<std::string, FileState>& a, const std::map<std::string, FileState>& b) {
  // First pass: paths of a missing from b or with a different state. Second pass: paths only in b.
  // A differing path is listed once, and an empty result means the scans match.
  std::vector<std::string> changed;
  for (const auto& [path, state] : a) {
    if (b.count(path) == 0 || !(b.at(path) == state)) changed.push_back(path);
  }
  for (const auto& [path, state] : b) {
    if (a.count(path) == 0) changed.push_back(path);
  }
  return changed;
}

class SafetyCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds a sample installation in dir_ and registers it in registry_.
    const ConsoleRun sample = RunConsole({"sample", dir_, "--clubs", "2", "--members", "12", "--bookings", "6"},
                                         "", registry_);
    // A sample that fails with a message mentioning "bank" skips the test instead of failing it.
    if (sample.exit_code != 0 && sample.err.find("bank") != std::string::npos) {
      GTEST_SKIP() << "no bank data for a sample: " << sample.err;
    }
    ASSERT_EQ(sample.exit_code, 0) << Shown(sample);
    std::string program = testing::ConsoleProgram();
    // Cutting after the last slash leaves the program's directory. The text file found there is
    // copied into the installation.
    program.resize(program.find_last_of('/') + 1);
    testing::WriteFileBytes(dir_ + "/ZOZAziror.txt", ReadFileBytes(program + "ZOZAziror.txt"));
    // Importing here means each test's before-scan already includes the import's files.
    ASSERT_EQ(Run({"import", "AltNeu_lang.txt"}).exit_code, 0);
  }

  ConsoleRun Run(const std::vector<std::string>& args, const std::string& input = "") {
    // Every run uses this test's registry file and installation directory.
    return RunConsole(args, input, registry_, dir_);
  }

  platform::testing::TempDir temp_;
  const std::string dir_ = temp_ / "inst";
  const std::string registry_ = temp_ / "registry.reg";
};

TEST_F(SafetyCommandTest, PreviewConvertBackupsAndRestore) {
  // The import wrote the tool's own files; from here the installation's.
  const auto before = Scan(dir_);
  // Reports go under temp_, outside dir_, so they never show up in the installation scans.
  const std::string preview_csv = temp_ / "preview.csv";
  const ConsoleRun preview =
      Run({"convert", "--yes", "--password-stdin", "--dry-run", "--report", preview_csv}, "GEHEIM\n");
  ASSERT_EQ(preview.exit_code, 0) << Shown(preview);
  EXPECT_THAT(preview.out, HasSubstr("Records that would change ("));
  // The dry run changed no file under dir_, neither bytes nor times.
  EXPECT_THAT(Changed(Scan(dir_), before), ::testing::IsEmpty());

  const std::string real_csv = temp_ / "real.csv";
  const ConsoleRun convert = Run({"convert", "--yes", "--password-stdin", "--report", real_csv}, "GEHEIM\n");
  ASSERT_EQ(convert.exit_code, 0) << Shown(convert);
  EXPECT_THAT(convert.out, HasSubstr("Die Daten werden vor der Umsetzung gesichert in " + dir_ +
                                     "/ZOZAziror-Sicherung/"));
  const std::string list = ReadFileBytes(real_csv);
  // rfind with position 0 checks a prefix: a UTF-8 byte order mark followed by the header.
  EXPECT_EQ(list.rfind("\xEF\xBB\xBFVerein;Datei;Art;", 0), 0u);
  // The real run's list equals the preview's byte for byte.
  EXPECT_EQ(list, ReadFileBytes(preview_csv));

  const ConsoleRun backups = Run({"backups"});
  ASSERT_EQ(backups.exit_code, 0) << Shown(backups);
  // Both sample clubs appear in the backup listing.
  EXPECT_THAT(backups.out, HasSubstr("000001,000002"));
  const std::size_t at = backups.out.find(dir_ + "/ZOZAziror-Sicherung/");
  ASSERT_NE(at, std::string::npos) << backups.out;
  // The folder path runs from the found prefix to the end of its line.
  const std::string folder = backups.out.substr(at, backups.out.find('\n', at) - at);

  const ConsoleRun restore = Run({"restore", folder});
  ASSERT_EQ(restore.exit_code, 0) << Shown(restore);
  std::size_t files = 0;
  // Only Daten/ is compared, and only by bytes, since a restore rewrites times. Each restored file
  // must have existed before.
  for (const auto& [path, state] : Scan(dir_ + "/Daten")) {
    ASSERT_EQ(before.count(path), 1u) << path;
    EXPECT_EQ(state.bytes, before.at(path).bytes) << path;
    ++files;
  }
  std::size_t files_before = 0;
  // The comparison adds 0 or 1 per path. Equal counts with the loop above mean no file is missing.
  for (const auto& [path, state] : before) files_before += path.rfind(dir_ + "/Daten/", 0) == 0;
  EXPECT_EQ(files, files_before);
}

TEST_F(SafetyCommandTest, ExportAndCheckReadOnly) {
  const auto before = Scan(dir_);
  const std::string out = temp_ / "connections.csv";
  // Two bank codes in one comma-separated argument; the CSV is written outside dir_.
  const ConsoleRun run = Run({"export-connections", "--bank-code", "60069378,60069206", "--out", out});
  ASSERT_EQ(run.exit_code, 0) << Shown(run);
  const std::string csv = ReadFileBytes(out);
  // The literal is split because B is a hex digit: joined, \xBF would absorb the following B.
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBF" "BLZ;Konto;BIC;IBAN;", 0), 0u);
  EXPECT_THAT(Changed(Scan(dir_), before), ::testing::IsEmpty());

  // The sample's old-new file holds damaged lines on purpose.
  const ConsoleRun check = Run({"import", "--check", "AltNeu_lang.txt"});
  // --check exits 1 on invalid lines and 2 on a missing file, and changes no file.
  EXPECT_EQ(check.exit_code, 1) << Shown(check);
  EXPECT_THAT(check.out, HasSubstr("invalid lines (the import skips them)"));
  EXPECT_THAT(Changed(Scan(dir_), before), ::testing::IsEmpty());
  EXPECT_EQ(Run({"import", "--check", "missing.txt"}).exit_code, 2);
}

}  // namespace
}  // namespace zoz::console

#endif
