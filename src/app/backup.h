// The backup a conversion run takes before it writes to a club's files, the
// list of backups and the restore (folder and list: backup_format.h).
//
// RunBackup is the run's side: the first call makes the dated folder; each
// call copies files completely or reports why not, and the folder's list
// names only what was copied whole. In network mode a fileblock's data and
// index file are copied while this station holds the fileblock lock, so that
// no other station writes meanwhile; in single-user mode PC-CLB's own open
// (exclusive) makes the copy fail instead.
//
// RestoreBackup puts every listed file back over the data directory the
// list names, and removes the files the list records as missing. It refuses,
// changing nothing, while PC-CLB's main window exists or while any of the
// files cannot be opened exclusively (another program or station holds it).
#pragma once

#include <cstdint>
#include <vector>

#include "app/whole_file.h"
#include "common/text.h"
#include "hostdata/club_data.h"
#include "platform/env.h"

namespace zoz::app {

// <parent of data_directory>/ZOZAziror-Sicherung/ (with separator).
Text BackupRoot(std::string_view data_directory);

class RunBackup {
 public:
  // clubs and env must outlive the backup; the data directory and the
  // network mode are clubs'.
  RunBackup(platform::Env& env, hostdata::ClubDataSet& clubs);

  // The installation-wide global fileblock, once per run (later calls
  // return true at once).
  bool BackUpGlobal();
  // The files of clubs' selected club; its fileblocks must be closed. The
  // global fileblock is taken along when it is not in the backup yet.
  bool BackUpClub();

  // The folder (with separator); empty before the first backup.
  const Text& folder() const { return folder_; }
  // Whether the last call made the folder.
  bool folder_made() const { return folder_made_; }
  // Why the last call failed (Windows-1252).
  const Text& error() const { return error_; }
  // The names (in the data directory) of the files the last successful
  // call listed, copied or missing: the files of the global fileblock, or
  // of the club.
  const std::vector<Text>& step_files() const { return step_files_; }

 private:
  struct Entry {
    Text name;
    bool present = false;
    std::uint64_t size = 0;
  };
  bool MakeFolder();
  // The data, index and (outside network mode) dialog file of a fileblock,
  // under its lock in network mode. open/close: clubs' open and close of it.
  bool CopyFileBlock(const Text& data_name, const Text& index_name, bool (*open)(hostdata::ClubDataSet&),
                     void (*close)(hostdata::ClubDataSet&), storage::FileBlock* (*handle)(hostdata::ClubDataSet&));
  bool CopyOne(const Text& name);
  bool WriteList();
  // Removes the copies of entries from count on, and their lines.
  void DropSince(std::size_t count);
  // step_files_: the names of the entries from count on.
  void StepSince(std::size_t count);

  platform::Env& env_;
  hostdata::ClubDataSet& clubs_;
  Text folder_;
  bool folder_made_ = false;
  bool global_done_ = false;
  std::vector<Entry> entries_;
  std::vector<Text> step_files_;
  Text error_;
};

// A backup as listed.
struct BackupInfo {
  Text folder;  // with separator
  Text name;    // the folder's own name (date and time)
  Text data_directory;
  std::int64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<Text> clubs;  // six-digit numbers, in order
};
// The backups under BackupRoot(data_directory), oldest first; folders
// without a readable list are left out.
std::vector<BackupInfo> ListBackups(platform::Env& env, std::string_view data_directory);

// Reads a backup folder's list; false when it is missing or malformed.
bool ReadBackupInfo(platform::Env& env, std::string_view folder, BackupInfo* info);

struct RestoreResult {
  bool ok = false;
  Text error;  // why not (Windows-1252)
  std::int64_t restored = 0;  // files put back
  std::int64_t removed = 0;   // files removed that the backup did not have
};
// only: when given, just the listed files of these names (as the list
// names them) are put back or removed; the others stay as they are.
RestoreResult RestoreBackup(platform::Env& env, std::string_view folder, const std::vector<Text>* only = nullptr);

// A file to put back from a whole copy of it, or to remove.
struct PutBackTarget {
  std::string path;
  std::string copy;        // empty: the file is removed
  std::uint64_t size = 0;  // the copy's size as it was taken
};
// The common part of every restore: checks that each copy still has its
// size, then holds every existing target exclusively (refusing, changing
// nothing, when one of them is open elsewhere), then writes each copy over
// its target (created when missing; cut to the copy's size, flushed), then
// removes the targets without copy. A restore cut short can be repeated.
RestoreResult PutBackFiles(platform::Env& env, std::vector<PutBackTarget>& targets);

}  // namespace zoz::app
