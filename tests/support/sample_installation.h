// A sample installation in memory for tests and fuzz targets that drive the
// whole tool: built once with its bank data and message texts, restored from
// a snapshot for every case; the tool as a program run (services and main
// window over a recording view); the fileblocks' problems and their
// contents (every key's entries and every record's bytes) for comparisons.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/fake_main_view.h"
#include "app/main_window.h"
#include "app/tool_services.h"
#include "common/text.h"
#include "platform/mem_env.h"
#include "sample/sample.h"
#include "storage/check.h"
#include "storage/engine.h"

namespace zoz::testing {

inline constexpr char kSampleBankData[] = "/bank";
inline constexpr char kSampleInstallation[] = "/inst";
inline constexpr char kSampleDataDirectory[] = "/inst/Daten/";

// Copies a file of the real file system into env.
inline bool CopyIntoMemEnv(platform::MemEnv& env, const std::string& from, const std::string& to) {
  std::unique_ptr<platform::File> file;
  if (!platform::Env::Default()->OpenFile(from, platform::Access::kReadOnly, platform::Share::kShared, &file).ok()) {
    return false;
  }
  std::uint64_t size = 0;
  file->Size(&size);
  std::string bytes(size, '\0');
  std::size_t got = 0;
  file->ReadAt(0, bytes.data(), bytes.size(), &got);
  bytes.resize(got);
  return env.SetFileBytes(to, bytes);
}

struct MemSample {
  std::unique_ptr<platform::MemEnv> env = std::make_unique<platform::MemEnv>();
  std::shared_ptr<const platform::MemEnv::Snapshot> snapshot;
  sample::SampleReport report;
  Text error;  // why the sample could not be built; empty when it was
  bool missing_bank_data = false;  // the bank data is not beside the source tree
};

// Builds a sample installation at kSampleInstallation (with the message
// texts from dist_directory beside it, the current directory there) and
// takes its snapshot. options.directory and bank_data_directory are set here.
inline MemSample BuildMemSample(sample::SampleOptions options, const std::string& dist_directory) {
  MemSample s;
  platform::MemEnv& env = *s.env;
  const Text source = sample::DefaultBankDataDirectory();
  if (source.empty() ||
      !CopyIntoMemEnv(env, AddBackslash(source) + "blz_20230904.txt", std::string(kSampleBankData) + "/blz_20230904.txt") ||
      !CopyIntoMemEnv(env, AddBackslash(source) + "sepa_rules.tsv", std::string(kSampleBankData) + "/sepa_rules.tsv")) {
    s.error = "no bank data beside the source tree";
    s.missing_bank_data = true;
    return s;
  }
  options.directory = kSampleInstallation;
  options.bank_data_directory = kSampleBankData;
  s.report = sample::BuildSample(env, options);
  if (!s.report.ok) {
    s.error = s.report.error;
    return s;
  }
  if (!CopyIntoMemEnv(env, dist_directory + "/ZOZAziror.txt", std::string(kSampleInstallation) + "/ZOZAziror.txt")) {
    s.error = "no message texts in " + dist_directory;
    return s;
  }
  std::string program_directory = env.ExecutablePath();
  program_directory.resize(program_directory.find_last_of("/\\"));
  if (!env.CreateDirectories(program_directory).ok() || !env.SetCurrentDirectory(kSampleInstallation).ok()) {
    s.error = "cannot set up the program directory";
    return s;
  }
  s.snapshot = env.TakeSnapshot();
  return s;
}

// A program run: creation, set-up and start-up checks; closed at the end.
struct ToolRun {
  explicit ToolRun(platform::Env& env) : services(env, {}), window(env, view, services) {
    window.FormCreate();
    window.SetUp();
    window.TimerTimer();
  }
  ~ToolRun() {
    if (window.FormCloseQuery()) window.FormClose();
  }
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;

  app::JobOutcome Import(const std::string& file) {
    view.file_answers.push_back({true, std::string(kSampleInstallation) + "/" + file});
    window.BDataBaseClick();
    return window.last_outcome();
  }
  app::JobOutcome Convert(const Text& password = "GEHEIM") {
    view.box_answers.push_back(kBoxYes);
    view.password_answers.push_back({true, password});
    window.BOKClick();
    return window.last_outcome();
  }

  app::testing::FakeMainView view;
  app::ToolServices services;
  app::MainWindow window;
};

// The fileblocks of a data directory (ending in a separator) and the
// mapping database beside the program, as names with their extensions,
// found by their data files (empty files, which PC-CLB creates before it
// first writes a fileblock, are left out).
struct FileBlockName {
  std::string name;
  storage::FileBlockExtensions extensions;
};
inline std::vector<FileBlockName> SampleFileBlocks(platform::Env& env,
                                                   const std::string& data_directory = kSampleDataDirectory,
                                                   std::string program = "") {
  std::vector<FileBlockName> out;
  for (const platform::DirEntry& e : env.FindFiles(data_directory + "*_Dat.clb", platform::kFiles)) {
    std::uint64_t size = 0;
    if (!env.GetFileSize(data_directory + e.name, &size).ok() || size == 0) continue;  // no fileblock yet
    const std::string base = data_directory + e.name.substr(0, e.name.size() - 8);
    out.push_back({base + "_Dat;" + base + "_Idx", {"clb", "clb"}});
  }
  if (program.empty()) program = env.ExecutablePath();
  const std::string database = program.substr(0, program.find_last_of("/\\") + 1) + "ZOZAziror";
  if (env.FileExists(database + ".dat")) out.push_back({database, {"dat", "idx"}});
  return out;
}

// Every problem the checker finds in those fileblocks, one line each.
inline std::vector<std::string> SampleProblems(platform::Env& env,
                                               const std::vector<FileBlockName>& fileblocks) {
  std::vector<std::string> problems;
  for (const FileBlockName& f : fileblocks) {
    for (const storage::Problem& p : storage::CheckFileBlock(env, f.name, f.extensions)) {
      problems.push_back(f.name + ": " + p.Line());
    }
  }
  return problems;
}
inline std::vector<std::string> SampleProblems(platform::Env& env) {
  return SampleProblems(env, SampleFileBlocks(env));
}

// What the fileblocks hold: per fileblock, every key's entries (key and
// reference) in order and the bytes of every record key 1 refers to.
inline std::map<std::string, std::vector<std::string>> SampleContents(
    platform::Env& env, const std::vector<FileBlockName>& fileblocks) {
  std::map<std::string, std::vector<std::string>> out;
  storage::Storage engine(env);
  engine.InitStorage(storage::kSingleUser, 32);
  for (const FileBlockName& f : fileblocks) {
    std::vector<std::string>& lines = out[f.name];
    std::vector<storage::Problem> problems;
    const int num_keys = storage::ReadFileBlockFigures(env, f.name, f.extensions, &problems).data.num_keys & 0xFF;
    engine.SetDataExtension(f.extensions.data);
    engine.SetIndexExtension(f.extensions.index);
    storage::FileBlock* fb = nullptr;
    storage::OpenMode mode;
    mode.read_only = true;
    engine.OpenFileBlock(fb, f.name, mode);
    std::vector<char> buffer(70000);
    for (int k = 1; k <= num_keys; ++k) {
      for (const storage::KeyEntry& e : storage::ReadKeyEntries(env, f.name, f.extensions, k, &problems)) {
        std::string line = std::to_string(k) + " " + e.key + " " + std::to_string(e.ref);
        if (k == 1 && fb != nullptr) {
          std::size_t length = 0;
          engine.GetVariableRecord(fb, e.ref, buffer.data(), buffer.size(), length);
          if (!engine.StoreOk()) {
            storage::FileBlockInfo info;
            engine.GetFileBlockInfo(fb, &info);
            length = static_cast<std::size_t>(info.record_length);
            engine.GetRecord(fb, e.ref, buffer.data(), length);
          }
          line += " " + std::string(buffer.data(), engine.StoreOk() ? length : 0);
        }
        lines.push_back(line);
      }
    }
    for (const storage::Problem& p : problems) lines.push_back("problem " + p.Line());
    if (fb != nullptr) engine.CloseFileBlock(fb);
  }
  engine.ExitStorage();
  return out;
}
inline std::map<std::string, std::vector<std::string>> SampleContents(platform::Env& env) {
  return SampleContents(env, SampleFileBlocks(env));
}

}  // namespace zoz::testing
