/*
 * Tests how the host's program directory, data directory and standard directories are resolved
 * from registry values, command-line switches and a scrambled global settings file. HostEnv wraps
 * the default environment and keeps the real file system, but serves registry reads from an
 * in-memory map and records every user-key write and every directory creation. Each test of the
 * fixture gets a fresh temporary root with a "prog" directory that holds the fake executable. The
 * working directory is saved and restored around each test because resolution changes it. The
 * remaining tests check the helpers that resolution is built from one at a time.
 */
#include "hostdata/host_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/cp1252.h"
#include "hostdata/scramble.h"
#include "platform/env.h"

namespace zoz::hostdata {
namespace {

namespace fs = std::filesystem;
using platform::RegistryRoot;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Expected paths are joined with the platform's own separator so the same expectations hold on
// every platform.
constexpr char kSep = platform::kPathSeparator;

// The real file system under a fresh temporary directory; the registry is a
// map, the running program lies in <root>/prog; registry writes and created
// directories are recorded.
// A fresh directory under the system's temporary directory.
std::string MakeTempDirectory(const std::string& stem) {
  // Each attempt adds a random number to the stem. create_directory returns false for a path that
  // already exists, so a collision simply tries again; after 100 failures the empty result trips
  // the assertion in SetUp.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path = fs::temp_directory_path() / (stem + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(path, error)) return path.string();
  }
  return {};
}

// Registry reads, registry writes, directory creation and the executable path are replaced; every
// other call goes to the default environment.
class HostEnv : public platform::EnvWrapper {
 public:
  explicit HostEnv(std::string executable)
      : EnvWrapper(platform::Env::Default()), executable_(std::move(executable)) {}

  using RegistryName = std::tuple<RegistryRoot, std::string, std::string>;
  // Keyed by root, key and value name; ReadRegistryString answers only from here, so a test sets
  // values with SetUser or SetMachine before calling Resolve.
  std::map<RegistryName, std::string> registry;
  std::vector<std::string> writes;  // "name=value" under the user key
  // Every path passed to CreateDirectories, in call order and exactly as passed, including paths
  // that already exist.
  std::vector<std::string> created;

  // Stores a value under the current user's kUserKey, the same place WriteRegistryString puts what
  // resolution registers.
  void SetUser(std::string_view name, std::string_view value) {
    registry[{RegistryRoot::kCurrentUser, std::string(kUserKey), std::string(name)}] = value;
  }
  void SetMachine(std::string_view key, std::string_view name, std::string_view value) {
    registry[{RegistryRoot::kLocalMachine, std::string(key), std::string(name)}] = value;
  }
  // Returns "<missing>" for an absent name so a test can tell an unregistered value from an empty
  // one.
  std::string User(std::string_view name) {
    auto it = registry.find({RegistryRoot::kCurrentUser, std::string(kUserKey), std::string(name)});
    return it == registry.end() ? "<missing>" : it->second;
  }

  // An absent name returns false and leaves *value as it was.
  bool ReadRegistryString(RegistryRoot root, const std::string& key, const std::string& name,
                          std::string* value) override {
    auto it = registry.find({root, key, name});
    if (it == registry.end()) return false;
    *value = it->second;
    return true;
  }
  // Each write must go to the current user's kUserKey. It is both recorded and stored, so a later
  // Resolve reads back what an earlier one registered.
  bool WriteRegistryString(RegistryRoot root, const std::string& key, const std::string& name,
                           const std::string& value) override {
    EXPECT_EQ(root, RegistryRoot::kCurrentUser);
    EXPECT_EQ(key, kUserKey);
    writes.push_back(name + "=" + value);
    registry[{root, key, name}] = value;
    return true;
  }
  // The call is recorded and then passed on to the real file system, so the directories really
  // exist afterwards and fs::is_directory checks can see them.
  platform::IoStatus CreateDirectories(const std::string& path) override {
    created.push_back(path);
    return target()->CreateDirectories(path);
  }
  // Fixed to <root>/prog/zozaziror, which makes <root>/prog the program directory unless something
  // overrides it.
  std::string ExecutablePath() override { return executable_; }

 private:
  std::string executable_;
};

class HostEnvironmentTest : public ::testing::Test {
 protected:
  // The current directory is saved before anything else because resolution switches the working
  // directory into the program directory.
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    root_ = MakeTempDirectory("zoz-hostenv-");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(Path("prog"));
    // The executable itself is never created; only its directory exists.
    env_ = std::make_unique<HostEnv>(Path("prog") + kSep + "zozaziror");
  }
  // The old working directory is restored before the root is removed, so the next test does not
  // start inside a deleted directory.
  void TearDown() override {
    fs::current_path(saved_cwd_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // root, then each part, joined with the platform separator.
  template <typename... Parts>
  std::string Path(const Parts&... parts) const {
    // A fold over the parts: Path("prog", "Daten") gives root + sep + "prog" + sep + "Daten", and
    // Path() gives the root alone.
    std::string path = root_;
    ((path += kSep, path += parts), ...);
    return path;
  }
  // Resolved directories carry one trailing separator, so expectations for them go through Dir.
  std::string Dir(const std::string& path) const { return path + kSep; }

  // Stores a global settings record, scrambled, as the given file.
  static void WriteGlobalSettings(const std::string& path, const GlobalSettings& settings,
                                  std::size_t length = GlobalSettings::kSize) {
    // Only the first length bytes are written, so a length below kSize gives a short file. length
    // must not exceed kSize. The bytes are scrambled in place with ScrambleBuffer before they are
    // written.
    std::vector<std::uint8_t> bytes(settings.data(), settings.data() + length);
    ScrambleBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), 0);
    // The parent is created here because the file often lies under a directory that resolution has
    // not made yet, such as <root>/srv/Daten.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
  }

  // With no arguments there is no override switch, and the default installation codes give the
  // 000000_0000_ file prefix.
  HostEnvironment Resolve(const std::vector<Text>& args = {}, const InstallationCodes& codes = {}) {
    return ResolveHostEnvironment(*env_, args, codes);
  }

  std::string Cwd() const { return fs::current_path().string(); }

  std::filesystem::path saved_cwd_;
  std::string root_;
  std::unique_ptr<HostEnv> env_;
};

// Every standard directory's name under the user key with its expected
// value, the base followed by the default subdirectory.
std::vector<std::string> DefaultWrites(const std::string& base) {
  // The writes are built in StandardDirectories() table order, so comparing with the recorded
  // writes checks their order as well as their values.
  std::vector<std::string> writes;
  for (const StandardDirectoryInfo& row : StandardDirectories()) {
    writes.push_back(std::string(row.registry_value) + "=" + base + kSep +
                     std::string(row.default_subdirectory));
  }
  return writes;
}

// With nothing registered and no settings file, every directory falls back to a default
// subdirectory of the program directory, and all of them are registered.
TEST_F(HostEnvironmentTest, NothingRegisteredUsesTheProgramDirectoryAndRegistersEverything) {
  const HostEnvironment host = Resolve();

  EXPECT_EQ(host.program_directory, Path("prog"));
  EXPECT_EQ(host.data_directory, Dir(Path("prog", "Daten")));
  EXPECT_EQ(host.app_data_directory, Dir(Path("prog", "AppData")));
  EXPECT_FALSE(host.network_mode);
  EXPECT_FALSE(host.save_mode);
  EXPECT_EQ(host.override_path, "");
  EXPECT_EQ(host.global_settings_file, Path("prog", "Daten", "000000_0000_000000_ASDaten.CLB"));
  // No settings file exists yet, so nothing was read; the record keeps the values resolution put
  // into it.
  EXPECT_FALSE(host.global_settings_read);
  // Resolution leaves the process in the program directory.
  EXPECT_EQ(Cwd(), Path("prog"));

  // Registered without trailing separator, in table order; every directory
  // exists afterwards and carries a separator in the result.
  EXPECT_EQ(env_->writes, DefaultWrites(Path("prog")));
  for (const StandardDirectoryInfo& row : StandardDirectories()) {
    const std::string dir = Path("prog", std::string(row.default_subdirectory));
    EXPECT_EQ(host.Directory(row.which), Dir(dir));
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  }
  // The resolved data directory is also written into the settings record, with its trailing
  // separator.
  EXPECT_EQ(host.global_settings.Directory(StandardDirectory::kData), host.data_directory);
}

// The first pass registers everything it resolved, so a second pass finds each value already
// present and writes nothing.
TEST_F(HostEnvironmentTest, SecondResolutionGivesTheSameAndWritesNothing) {
  env_->SetMachine(kInstallationKey, "DataPath", Path("machine"));
  env_->SetUser("Netz", "1");
  const HostEnvironment first = Resolve();
  ASSERT_FALSE(env_->writes.empty());
  env_->writes.clear();
  env_->created.clear();
  // The working directory is reset so the final check shows that the second pass changes it again.
  fs::current_path(saved_cwd_);

  const HostEnvironment second = Resolve();
  EXPECT_THAT(env_->writes, IsEmpty());
  EXPECT_EQ(second.program_directory, first.program_directory);
  EXPECT_EQ(second.data_directory, first.data_directory);
  EXPECT_EQ(second.app_data_directory, first.app_data_directory);
  EXPECT_EQ(second.network_mode, first.network_mode);
  // The whole settings record is compared byte for byte, not only the fields that were inspected.
  EXPECT_TRUE(std::equal(first.global_settings.data(),
                         first.global_settings.data() + GlobalSettings::kSize,
                         second.global_settings.data()));
  EXPECT_EQ(Cwd(), Path("prog"));
}

// The DataPath under kInstallationKey comes first. The one under kFallbackInstallationKey is used
// when the first is missing or blank, and the program directory is used when both are.
TEST_F(HostEnvironmentTest, MachineDataPathFromTheInstallationKeyOrItsFallback) {
  struct Case {
    std::optional<std::string> installation;  // raw value; nullopt: missing
    std::optional<std::string> fallback;
    std::string base;  // under root
  };
  const Case cases[] = {
      // Blanks around the value and a trailing separator do not matter.
      {" " + Dir(Path("machine")) + " ", std::nullopt, "machine"},
      {Path("machine"), Path("other"), "machine"},
      {std::nullopt, Path("other"), "other"},
      {"  ", Path("other"), "other"},  // blank reads as empty
      {std::nullopt, std::nullopt, "prog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installation.value_or("-") + " / " + c.fallback.value_or("-"));
    // Only the registry is reset between cases. Directories created by earlier cases stay on disk,
    // so each check looks only at its own case's base.
    env_->registry.clear();
    env_->writes.clear();
    if (c.installation) env_->SetMachine(kInstallationKey, "DataPath", *c.installation);
    if (c.fallback) env_->SetMachine(kFallbackInstallationKey, "DataPath", *c.fallback);
    const HostEnvironment host = Resolve();
    EXPECT_EQ(host.data_directory, Dir(Path(c.base, "Daten")));
    EXPECT_EQ(env_->writes, DefaultWrites(Path(c.base)));
    // BackUp is one of the standard directories, and it is created under whichever base won.
    EXPECT_TRUE(fs::is_directory(Path(c.base, "BackUp")));
    EXPECT_EQ(host.program_directory, Path("prog"));
  }
}

// A data path already registered for the user beats the machine's path and is not written again.
// The other directories still come from the machine's path.
TEST_F(HostEnvironmentTest, UserDataPathIsUsedUnchangedAndNotWritten) {
  env_->SetMachine(kInstallationKey, "DataPath", Path("machine"));
  env_->SetUser("DataPath", Path("user", "data"));
  env_->SetUser("SavePath", Dir(Path("mysave")));
  const HostEnvironment host = Resolve();

  EXPECT_EQ(host.data_directory, Dir(Path("user", "data")));
  EXPECT_EQ(host.global_settings_file,
            Path("user", "data", "000000_0000_000000_ASDaten.CLB"));
  EXPECT_EQ(host.Directory(StandardDirectory::kSave), Dir(Path("mysave")));
  EXPECT_TRUE(fs::is_directory(Path("user", "data")));
  EXPECT_TRUE(fs::is_directory(Path("mysave")));
  // The machine's Daten directory is never created, because the user's value decided the data
  // directory.
  EXPECT_FALSE(fs::exists(Path("machine", "Daten")));
  for (const std::string& write : env_->writes) {
    // rfind with start 0 tests whether the write starts with the prefix.
    EXPECT_NE(write.rfind("DataPath=", 0), 0u) << write;
    EXPECT_NE(write.rfind("SavePath=", 0), 0u) << write;
  }
  // DataPath and SavePath were already registered, so they are the two directories that are not
  // written.
  EXPECT_EQ(env_->writes.size(), kStandardDirectoryCount - 2);
  EXPECT_EQ(env_->User("TempPath"), Path("machine", "Temp"));
}

TEST_F(HostEnvironmentTest, OverrideSwitchReplacesEverythingAndRegistersNothing) {
  env_->SetMachine(kInstallationKey, "DataPath", Path("machine"));
  env_->SetMachine(kInstallationKey, "IDEPath", Path("ide"));
  env_->SetUser("DataPath", Path("user"));
  // Switches are matched without regard to case and the last QVP02 wins. Blanks around its path
  // are trimmed. "-x", QVP01 and the bare QVP03 do not take part.
  const std::vector<Text> args = {"QVP02" + Path("first"), "-x", "qvP02  " + Path("srv") + "  ",
                                  "QVP01" + Path("ignored"), "QVP03"};
  const HostEnvironment host = Resolve(args);

  EXPECT_EQ(host.override_path, Dir(Path("srv")));
  EXPECT_EQ(host.data_directory, Dir(Path("srv", "Daten")));
  EXPECT_EQ(host.program_directory, Path("prog"));  // "IDEPath" is ignored
  EXPECT_EQ(Cwd(), Path("prog"));
  EXPECT_THAT(env_->writes, IsEmpty());
  // Only the data directory is created.
  EXPECT_THAT(env_->created, ElementsAre(Path("srv", "Daten")));
  EXPECT_TRUE(fs::is_directory(Path("srv", "Daten")));
  for (const StandardDirectoryInfo& row : StandardDirectories()) {
    // Under an override, each directory uses the table's separate_subdirectory name instead of
    // default_subdirectory.
    EXPECT_EQ(host.Directory(row.which), Dir(Path("srv", std::string(row.separate_subdirectory))));
  }
  EXPECT_EQ(host.Directory(StandardDirectory::kOnlineCopy), Dir(Path("srv", "ONLCopy")));
  EXPECT_EQ(host.app_data_directory, Dir(Path("srv", "AppData")));
  EXPECT_FALSE(fs::exists(Path("ide")));
  EXPECT_FALSE(fs::exists(Path("user")));
}

// A DTA directory read from the settings file under the override's data directory is kept because
// it exists. Temp has no stored value and falls back to the override base.
TEST_F(HostEnvironmentTest, OverrideKeepsAUsableStoredDtaDirectory) {
  fs::create_directories(Path("dta"));
  GlobalSettings stored;
  stored.SetDirectory(StandardDirectory::kDta, Path("dta"));
  WriteGlobalSettings(Path("srv", "Daten", "000000_0000_000000_ASDaten.CLB"), stored);
  const HostEnvironment host = Resolve({"QVP02" + Path("srv")});
  EXPECT_TRUE(host.global_settings_read);
  EXPECT_EQ(host.Directory(StandardDirectory::kDta), Dir(Path("dta")));
  EXPECT_EQ(host.Directory(StandardDirectory::kTemp), Dir(Path("srv", "Temp")));
  EXPECT_THAT(env_->writes, IsEmpty());
}

// A switch followed only by blanks yields an empty path, so the ordinary resolution runs and
// registers every standard directory.
TEST_F(HostEnvironmentTest, EmptyOverrideSwitchIsNoOverride) {
  const HostEnvironment host = Resolve({"QVP02   "});
  EXPECT_EQ(host.override_path, "");
  EXPECT_EQ(host.data_directory, Dir(Path("prog", "Daten")));
  EXPECT_EQ(env_->writes.size(), kStandardDirectoryCount);
}

// A 130-character directory name puts the override path well past 128 characters.
TEST_F(HostEnvironmentTest, LongOverridePathReadsTheDataDirectoryItReports) {
  // The preliminary data directory, created and searched for the global
  // settings, is the same directory as the data directory of the result,
  // also for an override path longer than 128 characters.
  const std::string long_base = Path(std::string(130, 'l'));
  const HostEnvironment host = Resolve({"QVP02" + long_base});
  const std::string whole = Dir(long_base) + "Daten";
  EXPECT_THAT(env_->created, ElementsAre(whole));
  EXPECT_EQ(host.global_settings_file, Dir(whole) + "000000_0000_000000_ASDaten.CLB");
  EXPECT_EQ(host.data_directory, Dir(whole));
  EXPECT_EQ(host.Directory(StandardDirectory::kTemp), Dir(Dir(long_base) + "Temp"));
}

// An existing IDEPath under the installation key takes over the program directory, the working
// directory and the data directory, but only after the machine's DataPath has already been
// registered and created.
TEST_F(HostEnvironmentTest, SeparateInstallationOverridesProgramAndDataDirectories) {
  env_->SetMachine(kInstallationKey, "DataPath", Path("machine"));
  env_->SetMachine(kInstallationKey, "IDEPath", Dir(Path("ide")));
  // The directory must exist for the resolved working directory to be moved into it.
  fs::create_directories(Path("ide"));
  const HostEnvironment host = Resolve();

  EXPECT_EQ(host.program_directory, Path("ide"));
  EXPECT_EQ(Cwd(), Path("ide"));
  EXPECT_EQ(host.data_directory, Dir(Path("ide", "Daten")));
  EXPECT_EQ(host.global_settings_file, Path("ide", "Daten", "000000_0000_000000_ASDaten.CLB"));
  EXPECT_EQ(host.Directory(StandardDirectory::kOnlineLoad), Dir(Path("ide", "ONLLoad")));
  EXPECT_EQ(host.app_data_directory, Dir(Path("ide", "AppData")));
  // The DTA directory was registered and created under the machine's path
  // first, so it is usable and stays.
  EXPECT_EQ(host.Directory(StandardDirectory::kDta), Dir(Path("machine", "DTA")));
  // What is registered is the resolution before the separate installation
  // took over; the data directory that stood in the settings then was the
  // separate installation's.
  EXPECT_EQ(env_->User("DTAPath"), Path("machine", "DTA"));
  EXPECT_EQ(env_->User("DataPath"), Path("ide", "Daten"));
  EXPECT_EQ(env_->User("OnlLoadPath"), Path("machine", "OnlLoad"));
  // The machine's "Daten" was created before the separate installation
  // took over.
  EXPECT_TRUE(fs::is_directory(Path("machine", "Daten")));
}

// With no DataPath under either root, the separate installation is the
// only base: every standard directory lies under it.
TEST_F(HostEnvironmentTest, SeparateInstallationAloneGivesEveryDirectory) {
  // No DataPath is set under either key, so everything falls to the IDEPath base.
  env_->SetMachine(kInstallationKey, "IDEPath", Dir(Path("ide")));
  fs::create_directories(Path("ide"));
  const HostEnvironment host = Resolve();

  EXPECT_EQ(host.program_directory, Path("ide"));
  EXPECT_EQ(host.data_directory, Dir(Path("ide", "Daten")));
  EXPECT_EQ(host.global_settings_file, Path("ide", "Daten", "000000_0000_000000_ASDaten.CLB"));
  EXPECT_EQ(host.Directory(StandardDirectory::kDta), Dir(Path("ide", "DTA")));
  EXPECT_EQ(host.Directory(StandardDirectory::kOnlineLoad), Dir(Path("ide", "ONLLoad")));
  EXPECT_EQ(host.app_data_directory, Dir(Path("ide", "AppData")));
  EXPECT_EQ(env_->User("DataPath"), Path("ide", "Daten"));
}

// The installation codes 12345 and 7 name the 012345_0007_ file, which resolution reads and
// unscrambles. Values stored in it replace the preliminary directories.
TEST_F(HostEnvironmentTest, StoredGlobalSettingsAreReadAndUnscrambled) {
  fs::create_directories(Path("stored_dta"));
  GlobalSettings stored;
  stored.SetDirectory(StandardDirectory::kDta, Dir(Path("stored_dta")));
  stored.SetDirectory(StandardDirectory::kData, Dir(Path("stored_data")));
  stored.SetDirectory(StandardDirectory::kTemp, Path("stored_temp"));
  // Bytes 8236 to 8239 are little-endian, so ChangeFileValue1 reads them back as 0x12345678.
  stored.data()[8236] = 0x78;
  stored.data()[8237] = 0x56;
  stored.data()[8238] = 0x34;
  stored.data()[8239] = 0x12;
  stored.data()[8253] = 0x80;  // stamp date negative
  // A byte outside every named field shows that the whole record survives the scramble and read
  // round trip.
  stored.data()[16642] = 0xAB;
  // The installation codes choose the file.
  WriteGlobalSettings(Path("prog", "Daten", "012345_0007_000000_ASDaten.CLB"), stored);
  const HostEnvironment host = Resolve({}, {"12345", "7"});

  EXPECT_TRUE(host.global_settings_read);
  EXPECT_EQ(host.global_settings_file, Path("prog", "Daten", "012345_0007_000000_ASDaten.CLB"));
  EXPECT_EQ(host.data_directory, Dir(Path("stored_data")));
  EXPECT_EQ(host.Directory(StandardDirectory::kDta), Dir(Path("stored_dta")));
  EXPECT_EQ(host.Directory(StandardDirectory::kTemp), Dir(Path("stored_temp")));
  EXPECT_EQ(host.global_settings.ChangeFileValue1(), 0x12345678);
  EXPECT_LT(host.global_settings.StampDate(), 0);
  EXPECT_EQ(host.global_settings.data()[16642], 0xAB);
  // The usable DTA directory is not registered; the others are, from the
  // stored values without trailing separator.
  EXPECT_EQ(env_->User("DTAPath"), "<missing>");
  EXPECT_EQ(env_->User("DataPath"), Path("stored_data"));
  EXPECT_EQ(env_->User("TempPath"), Path("stored_temp"));
  EXPECT_EQ(env_->User("SavePath"), Path("prog", "Save"));
  // Both directories taken from the file are created by resolution.
  EXPECT_TRUE(fs::is_directory(Path("stored_data")));
  EXPECT_TRUE(fs::is_directory(Path("stored_temp")));
}

TEST_F(HostEnvironmentTest, ShortOrMissingGlobalSettingsKeepThePreliminaryDataDirectory) {
  // A file that ends before the data directory field leaves the field as it
  // was set before reading; without a file everything else stays zero.
  GlobalSettings stored;
  // The file is cut to 2000 bytes. Byte 100 lies inside it and is read; the data directory field
  // does not fit in it.
  stored.data()[1797] = 1;
  stored.data()[100] = 7;
  WriteGlobalSettings(Path("prog", "Daten", "000000_0000_000000_ASDaten.CLB"), stored, 2000);
  const HostEnvironment host = Resolve();
  EXPECT_TRUE(host.global_settings_read);
  EXPECT_EQ(host.global_settings.data()[100], 7);
  EXPECT_EQ(host.data_directory, Dir(Path("prog", "Daten")));
  EXPECT_FALSE(host.network_mode);  // byte 1797 is written, not read
}

// A Netz value of 1 means network mode whatever the file says. Any other number defers to byte
// 12031 of the settings file, where any nonzero value counts. With neither, the mode is off. "01"
// reads as the number 1.
TEST_F(HostEnvironmentTest, NetworkModeFromNetzOrTheGlobalSettings) {
  struct Case {
    const char* netz;  // nullptr: missing
    int flag;          // byte 12031; -1: no global settings file
    bool network;
  };
  const Case cases[] = {
      {"1", -1, true},  {"1", 0, true},     {"2", -1, false}, {"2", 0, false},
      {"2", 1, true},   {nullptr, 7, true}, {nullptr, -1, false},
      {"1 ", -1, false},  // a trailing blank makes it no number
      {"01", -1, true},
  };
  const std::string file = Path("prog", "Daten", "000000_0000_000000_ASDaten.CLB");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.netz ? c.netz : "-") + " / " + std::to_string(c.flag));
    env_->registry.clear();
    // Removing a file that does not exist just returns false, so the first case needs no special
    // handling.
    fs::remove(file);
    if (c.netz) env_->SetUser("Netz", c.netz);
    if (c.flag >= 0) {
      GlobalSettings stored;
      stored.data()[12031] = static_cast<std::uint8_t>(c.flag);
      WriteGlobalSettings(file, stored);
    }
    const HostEnvironment host = Resolve();
    EXPECT_EQ(host.network_mode, c.network);
    EXPECT_EQ(host.global_settings.NetworkMode(), c.network);
    EXPECT_FALSE(host.global_settings.SaveMode());
  }
}

// Both codes are trimmed and right-aligned with zeros: the client to six digits and the branch to
// four, each followed by an underscore. GlobalSettingsFileName adds "000000_ASDaten.CLB" after
// that prefix.
TEST(InstallationPrefix, CodesAreRightAlignedWithZeros) {
  struct Case {
    const char* client;
    const char* branch;
    const char* prefix;
  };
  const Case cases[] = {
      {"", "", "000000_0000_"},
      {"12345", "7", "012345_0007_"},
      {" 12 ", "  3", "000012_0003_"},
      {"123456", "1234", "123456_1234_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallationPrefix({c.client, c.branch}), c.prefix);
    EXPECT_EQ(GlobalSettingsFileName({c.client, c.branch}),
              std::string(c.prefix) + "000000_ASDaten.CLB");
  }
}

// Only the exact QVP02 prefix counts, in any case. Its rest is trimmed and given a trailing
// separator. A later matching switch replaces an earlier one, even when its path is blank and
// resets the result to "".
TEST(OverridePathFromArgs, LastSwitchWins) {
  struct Case {
    std::vector<Text> args;
    Text path;
  };
  const std::string sep(1, kSep);
  const Case cases[] = {
      {{}, ""},
      {{"QVP02"}, ""},
      {{"QVP0", "QVP2/x"}, ""},
      {{"QVP02" + sep + "a" + sep}, sep + "a" + sep},
      {{"qvp02 " + sep + "a "}, sep + "a" + sep},
      {{"QVP02" + sep + "a", "QVP02" + sep + "b"}, sep + "b" + sep},
      {{"QVP02" + sep + "a", "QVP02 "}, ""},
      {{"QVP02" + sep + "a", "QVP05" + sep + "b"}, sep + "a" + sep},
  };
  for (const Case& c : cases) EXPECT_EQ(OverridePathFromArgs(c.args), c.path);
}

// ProgPath is read from kInstallationKey, and an empty value there falls back to
// kFallbackInstallationKey. With neither key present the result is empty.
TEST_F(HostEnvironmentTest, ProgPathAndVersion) {
  EXPECT_EQ(ReadProgPath(*env_), "");
  EXPECT_EQ(ReadHostVersion(*env_), 0);
  env_->SetMachine(kFallbackInstallationKey, "ProgPath", "fallback");
  EXPECT_EQ(ReadProgPath(*env_), "fallback");
  env_->SetMachine(kInstallationKey, "ProgPath", "");
  EXPECT_EQ(ReadProgPath(*env_), "fallback");
  env_->SetMachine(kInstallationKey, "ProgPath", "main");
  EXPECT_EQ(ReadProgPath(*env_), "main");

  // A leading blank is skipped, but any other non-digit gives 0. Both "327" and "32700" read as
  // 327.
  const std::pair<const char*, int> versions[] = {
      {"327", 327}, {"32700", 327}, {"3.27.00", 0}, {"4", 4}, {"", 0}, {"33x", 0}, {" 33", 33},
  };
  for (const auto& [text, number] : versions) {
    env_->SetUser("Version_Nummer", text);
    EXPECT_EQ(ReadHostVersion(*env_), number) << text;
  }
}

// A non-empty registered value wins and nothing is written. Otherwise the current value is used
// unless it is blank, then the fallback. The chosen value is written without a trailing separator
// and returned with one. When everything is empty, the result is "" and nothing is written.
TEST_F(HostEnvironmentTest, ResolvePathSettingRegistersOnlyWhatIsMissing) {
  struct Case {
    std::optional<std::string> registered;  // nullopt: missing
    std::string current;
    std::string fallback;
    std::string result;
    std::string written;  // empty: nothing
  };
  const std::string sep(1, kSep);
  const Case cases[] = {
      {"reg", "cur", "def", "reg" + sep, ""},
      {"reg" + sep, "", "", "reg" + sep, ""},
      {std::nullopt, "current" + sep, "def", "current" + sep, "current"},
      {std::nullopt, "   ", "default", "default" + sep, "default"},
      {"", "", "default", "default" + sep, "default"},  // empty counts as missing
      {std::nullopt, "", "", "", ""},
  };
  for (const Case& c : cases) {
    env_->registry.clear();
    env_->writes.clear();
    if (c.registered) env_->SetUser("DTAPath", *c.registered);
    EXPECT_EQ(ResolvePathSetting(*env_, "DTAPath", c.current, c.fallback), c.result);
    if (c.written.empty()) {
      EXPECT_THAT(env_->writes, IsEmpty());
    } else {
      EXPECT_THAT(env_->writes, ElementsAre("DTAPath=" + c.written));
    }
  }
}

// Only an existing directory is usable; a trailing separator is accepted. An empty or blank path,
// a missing path and a regular file are refused.
TEST_F(HostEnvironmentTest, DirectoryUsableNeedsAnExistingDirectory) {
  fs::create_directories(Path("there"));
  std::ofstream(Path("file")) << "x";
  EXPECT_TRUE(DirectoryUsable(*env_, Path("there")));
  EXPECT_TRUE(DirectoryUsable(*env_, Dir(Path("there"))));
  EXPECT_FALSE(DirectoryUsable(*env_, Path("missing")));
  EXPECT_FALSE(DirectoryUsable(*env_, Path("file")));
  EXPECT_FALSE(DirectoryUsable(*env_, ""));
  EXPECT_FALSE(DirectoryUsable(*env_, "   "));
}

// Each directory field is a length byte followed by at most 255 characters, so a 300-character
// text is cut to 255.
TEST(GlobalSettings, DirectoryFieldsAreShortStrings) {
  GlobalSettings settings;
  settings.SetDirectory(StandardDirectory::kMail, std::string(300, 'm'));
  EXPECT_EQ(settings.Directory(StandardDirectory::kMail), std::string(255, 'm'));
  EXPECT_EQ(settings.data()[4634], 255);
  settings.SetDirectory(StandardDirectory::kMail, "ab");
  EXPECT_EQ(settings.data()[4634], 2);
  EXPECT_EQ(settings.data()[4635], 'a');
  // Byte 4637 held an 'm' from the longer text; writing "ab" clears the rest of the field.
  EXPECT_EQ(settings.data()[4637], 0);
  EXPECT_EQ(settings.Directory(StandardDirectory::kMail), "ab");
  // The neighbouring field is untouched.
  EXPECT_EQ(settings.Directory(StandardDirectory::kAppData), "");
}

}  // namespace
}  // namespace zoz::hostdata
