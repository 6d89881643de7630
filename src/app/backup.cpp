/*
 * Backs up a club installation's fileblocks and change files into a new folder named by the
 * current time, beside the data directory, and restores them from there. A RunBackup lets
 * BackUpGlobal (done once per run) and BackUpClub copy file after file into entries_, and rewrites
 * the folder's list after each step, so that the list names only whole steps. ReadBackupList is
 * the one reader of that list: ListBackups and ReadBackupInfo use it to describe backups, and
 * RestoreBackup uses it to build put-back targets. PutBackFiles checks every copy, holds every
 * target exclusively, then writes the copies back and deletes the files that were missing when the
 * backup was made.
 */
#include "app/backup.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "app/backup_format.h"
#include "app/conversion_run.h"
#include "app/whole_file.h"
#include "common/cp1252.h"
#include "storage/engine.h"
#include "storage/file_names.h"

namespace zoz::app {
namespace {

namespace bf = backup_format;
using platform::Access;
using platform::IoStatus;
using platform::Share;

// Keeps at least one character, so a bare root separator stays as it is.
Text StripSeparator(std::string_view path) {
  Text out(path);
  while (out.size() > 1 && platform::IsPathSeparator(out.back())) out.pop_back();
  return out;
}

// An empty path becomes a lone separator.
Text WithSeparator(std::string_view path) {
  Text out(path);
  if (out.empty() || !platform::IsPathSeparator(out.back())) out += platform::kPathSeparator;
  return out;
}

Text TwoDigits(int n) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", n);
  return buffer;
}

// Only the year is unpadded; month 3 becomes "03", so names of the same year's width sort in time
// order.
Text StampName(const platform::LocalTime& t) {
  return std::to_string(t.year) + "-" + TwoDigits(t.month) + "-" + TwoDigits(t.day) + "_" + TwoDigits(t.hour) +
         "-" + TwoDigits(t.minute) + "-" + TwoDigits(t.second);
}

// The dialog file of a fileblock's data file, as the engine names it.
Text DialogName(storage::Storage& engine, const Text& data_name) {
  return storage::detail::ForceExtension(data_name, engine.DialogExtension());
}

Text ForcedName(const Text& name, const std::string& extension) {
  return storage::detail::ForceExtension(name, extension);
}

}  // namespace

// For "/x/data/" the trailing separator goes, cut stops after "/x/", and the root is "/x/" plus
// the root folder: a sibling of the data directory.
Text BackupRoot(std::string_view data_directory) {
  const Text data = StripSeparator(data_directory);
  std::size_t cut = data.size();
  while (cut > 0 && !platform::IsPathSeparator(data[cut - 1])) --cut;
  // A data directory without a parent in its name lies in the current one.
  const Text parent = cut == 0 ? Text() : WithSeparator(data.substr(0, cut));
  return parent + Text(bf::kRootFolder) + platform::kPathSeparator;
}

// ---- the run's backup ----

RunBackup::RunBackup(platform::Env& env, hostdata::ClubDataSet& clubs) : env_(env), clubs_(clubs) {}

// folder_made_ tells the caller whether this very call created the folder; a folder already made
// in this run is reused.
bool RunBackup::MakeFolder() {
  folder_made_ = false;
  if (!folder_.empty()) return true;
  const Text root = BackupRoot(clubs_.data_directory());
  const Text stamp = StampName(env_.Now());
  Text folder = root + stamp;
  // Two runs within one second would clash, so "_2", "_3" and on are appended until the name is
  // free.
  for (int n = 2; env_.FileExists(folder); ++n) folder = root + stamp + "_" + std::to_string(n);
  const IoStatus s = env_.CreateDirectories(folder);
  if (!s.ok()) {
    error_ = Text("Der Ordner "_cp) + folder + Text(" konnte nicht angelegt werden: "_cp) + IoWhy(s);
    return false;
  }
  folder_ = folder + platform::kPathSeparator;
  folder_made_ = true;
  return true;
}

// A source that does not exist is still recorded, as missing with size 0; only a failed copy
// returns false, and then nothing is recorded.
bool RunBackup::CopyOne(const Text& name) {
  const Text from = clubs_.data_directory() + name;
  Entry entry{name, env_.FileExists(from), 0};
  if (entry.present && !CopyWholeFile(env_, from, folder_ + name, &entry.size, &error_)) return false;
  entries_.push_back(entry);
  return true;
}

// The open, close and handle functions let one body serve every fileblock of the ClubDataSet.
bool RunBackup::CopyFileBlock(const Text& data_name, const Text& index_name,
                              bool (*open)(hostdata::ClubDataSet&), void (*close)(hostdata::ClubDataSet&),
                              storage::FileBlock* (*handle)(hostdata::ClubDataSet&)) {
  storage::Storage& engine = clubs_.engine();
  const Text data = ForcedName(data_name, engine.DataExtension());
  const Text index = ForcedName(index_name, engine.IndexExtension());
  const bool network = clubs_.network_mode();
  // A fileblock that does not exist yet is recorded as missing; opening it
  // would create it.
  if (network && env_.FileExists(clubs_.data_directory() + data)) {
    // The engine's status is saved and restored, so errors of this copy do not show in the engine
    // state that the caller sees.
    const storage::StoreStatus status = engine.SaveStatus();
    if (!open(clubs_)) {
      error_ = Text("Die Datei "_cp) + data + Text(" konnte nicht geöffnet werden (Fehler "_cp) +
               std::to_string(engine.StoreError()) + ")";
      engine.RestoreStatus(status);
      return false;
    }
    storage::FileBlock* fb = handle(clubs_);
    // Holding the write lock keeps other stations from writing while the files are copied;
    // was_locked lets EndWrite keep a lock that was already held.
    const bool was_locked = clubs_.BeginWrite(fb);
    bool ok = engine.StoreOk();
    if (!ok) {
      error_ = Text("Die Datei "_cp) + data + Text(" konnte nicht gesperrt werden (Fehler "_cp) +
               std::to_string(engine.StoreError()) + ")";
    }
    // After a lock failure the copies are skipped, but the lock is still ended and the file is
    // still closed.
    ok = ok && CopyOne(data) && CopyOne(index);
    clubs_.EndWrite(fb, was_locked);
    close(clubs_);
    engine.RestoreStatus(status);
    if (!ok) return false;
  } else {
    if (!CopyOne(data) || !CopyOne(index)) return false;
    // Only outside network mode is the dialog file copied as well.
    if (!network && !CopyOne(DialogName(engine, data_name))) return false;
  }
  return true;
}

// The whole list is written on each call, through the list's temporary name, from all entries so
// far: the data tag line first, then one file or missing line per entry.
bool RunBackup::WriteList() {
  std::string text = Text(bf::kDataTag) + bf::kFieldSeparator + clubs_.data_directory() + Text(bf::kLineEnd);
  for (const Entry& e : entries_) {
    if (e.present) {
      text += Text(bf::kFileTag) + bf::kFieldSeparator + e.name + bf::kFieldSeparator + std::to_string(e.size);
    } else {
      text += Text(bf::kMissingTag) + bf::kFieldSeparator + e.name;
    }
    text += bf::kLineEnd;
  }
  const IoStatus s = WriteFileAtomically(env_, folder_ + Text(bf::kListName), folder_ + Text(bf::kListTemporary), text);
  if (!s.ok()) {
    error_ = Text("Die Liste der Sicherung in "_cp) + folder_ + Text(" konnte nicht geschrieben werden: "_cp) +
             IoWhy(s);
    return false;
  }
  return true;
}

bool RunBackup::BackUpGlobal() {
  folder_made_ = false;
  // global_done_ makes further calls in the run return true without copying again.
  if (global_done_) return true;
  if (!MakeFolder()) return false;
  const hostdata::ClubFiles& files = clubs_.files();
  const std::size_t before = entries_.size();
  const bool ok =
      CopyFileBlock(files.global_data, files.global_index,
                    [](hostdata::ClubDataSet& c) { return c.OpenGlobalFile(); },
                    [](hostdata::ClubDataSet& c) { c.CloseGlobalFile(); },
                    [](hostdata::ClubDataSet& c) { return c.global_file(); }) &&
      WriteList();
  if (!ok) {
    DropSince(before);
    return false;
  }
  StepSince(before);
  global_done_ = true;
  return true;
}

bool RunBackup::BackUpClub() {
  // folder_made_ must report whether this club's step created the folder, but BackUpGlobal resets
  // it, so the earlier state is captured first.
  const bool made_before = !folder_.empty();
  if (!BackUpGlobal()) return false;
  folder_made_ = !made_before;
  const hostdata::ClubFiles& files = clubs_.files();
  const std::size_t before = entries_.size();
  // Order: member, item and bookkeeping fileblocks, then the change file, then the list; the first
  // failure stops the rest.
  const bool ok =
      CopyFileBlock(files.member_data, files.member_index,
                    [](hostdata::ClubDataSet& c) { return c.OpenMemberFile(); },
                    [](hostdata::ClubDataSet& c) { c.CloseMemberFile(); },
                    [](hostdata::ClubDataSet& c) { return c.member_file(); }) &&
      CopyFileBlock(files.item_data, files.item_index,
                    [](hostdata::ClubDataSet& c) { return c.OpenItemFile(false); },
                    [](hostdata::ClubDataSet& c) { c.CloseItemFile(); },
                    [](hostdata::ClubDataSet& c) { return c.item_file(); }) &&
      CopyFileBlock(files.bookkeeping_data, files.bookkeeping_index,
                    [](hostdata::ClubDataSet& c) { return c.OpenBookkeepingFile(); },
                    [](hostdata::ClubDataSet& c) { c.CloseBookkeepingFile(); },
                    [](hostdata::ClubDataSet& c) { return c.bookkeeping_file(); }) &&
      CopyOne(files.change_file) && WriteList();
  if (!ok) {
    DropSince(before);
    return false;
  }
  StepSince(before);
  return true;
}

// step_files_ holds the names from the last step that succeeded.
void RunBackup::StepSince(std::size_t count) {
  step_files_.clear();
  for (std::size_t i = count; i < entries_.size(); ++i) step_files_.push_back(entries_[i].name);
}

void RunBackup::DropSince(std::size_t count) {
  // The copies of a step that failed go; the list keeps naming only the
  // files of whole earlier steps.
  for (std::size_t i = count; i < entries_.size(); ++i) {
    if (entries_[i].present) static_cast<void>(env_.DeleteFile(folder_ + entries_[i].name));
  }
  entries_.resize(count);
  // Its result is ignored, because the step has already failed.
  static_cast<void>(WriteList());
}

// ---- listing ----

namespace {

// Reads the list of the backup in dir (with separator) once: what it holds
// into info, and its lines split into their fields into lines; false when
// it cannot be read or is not a backup's list.
bool ReadBackupList(platform::Env& env, const Text& dir, BackupInfo* info, std::vector<std::vector<Text>>* lines) {
  std::string text;
  if (!ReadWholeFile(env, dir + Text(bf::kListName), &text)) return false;
  *info = BackupInfo{};
  info->folder = dir;
  const Text stripped = StripSeparator(dir);
  // The backup's name is the folder's last component; with no separator, npos + 1 wraps to 0 and
  // the whole text is kept.
  info->name = stripped.substr(stripped.find_last_of("/\\") + 1);
  *lines = TabLines(text);
  bool first = true;
  for (const std::vector<Text>& fields : *lines) {
    if (first) {
      // Only a first line of exactly two fields with the data tag makes the text a backup list.
      if (fields.size() != 2 || fields[0] != bf::kDataTag) return false;
      info->data_directory = fields[1];
      first = false;
      continue;
    }
    if (fields.size() == 3 && fields[0] == bf::kFileTag) {
      ++info->files;
      info->bytes += static_cast<std::uint64_t>(TextToInt(fields[2]));
    } else if (!(fields.size() == 2 && fields[0] == bf::kMissingTag)) {
      return false;
    }
    // Each club's change file is listed, copied or missing; its name ends
    // as the one of club 000000 without the prefix.
    static const Text kChangeSuffix = hostdata::MakeClubFiles("", "000000").change_file.substr(6);
    const Text& name = fields[1];
    // The six characters before the suffix are taken as the club number.
    if (name.size() >= kChangeSuffix.size() + 6 && name.ends_with(kChangeSuffix)) {
      info->clubs.push_back(name.substr(name.size() - kChangeSuffix.size() - 6, 6));
    }
  }
  // A list with no lines at all is not a backup.
  return !first;
}

}  // namespace

bool ReadBackupInfo(platform::Env& env, std::string_view folder, BackupInfo* info) {
  std::vector<std::vector<Text>> lines;
  return ReadBackupList(env, WithSeparator(folder), info, &lines);
}

std::vector<BackupInfo> ListBackups(platform::Env& env, std::string_view data_directory) {
  std::vector<BackupInfo> out;
  const Text root = BackupRoot(data_directory);
  // Folders whose list cannot be read or is not a backup's list are left out.
  for (const platform::DirEntry& entry : env.FindFiles(root + "*", platform::kDirectories)) {
    BackupInfo info;
    if (ReadBackupInfo(env, root + entry.name, &info)) out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) { return a.name < b.name; });
  return out;
}

// ---- restore ----

RestoreResult PutBackFiles(platform::Env& env, std::vector<PutBackTarget>& targets) {
  // Three passes: check the copies, hold the targets, then write and delete; any failure returns
  // before the passes that follow it.
  RestoreResult result;
  // Every copy must be whole before anything is touched.
  for (const PutBackTarget& t : targets) {
    std::uint64_t size = 0;
    // An empty copy marks a file that was missing at backup time; it has no copy to check.
    if (!t.copy.empty() && (!env.GetFileSize(t.copy, &size).ok() || size != t.size)) {
      result.error = Text("Die Sicherung ist unvollständig: "_cp) + t.copy;
      return result;
    }
  }
  // Every file is held exclusively, or nothing happens: an open by PC-CLB,
  // another program or another station refuses the put-back.
  std::vector<std::unique_ptr<platform::File>> held(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string& path = targets[i].path;
    // Targets that do not exist are not held; they are either created later from a copy or left
    // absent.
    if (!env.FileExists(path)) continue;
    const IoStatus s = env.OpenFile(path, Access::kReadWrite, Share::kExclusive, &held[i]);
    if (!s.ok()) {
      result.error = Text("Die Datei "_cp) + path +
                     Text(" ist geöffnet (PC-CLB oder ein anderer Arbeitsplatz?); es wurde nichts "
                          "wiederhergestellt: "_cp) +
                     IoWhy(s);
      return result;
    }
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const PutBackTarget& t = targets[i];
    if (t.copy.empty()) continue;
    if (!held[i]) {
      // A copy whose target does not exist gets a new file.
      const IoStatus s = env.CreateFile(t.path, &held[i]);
      if (!s.ok()) {
        result.error = t.path + Text(" konnte nicht angelegt werden: "_cp) + IoWhy(s);
        return result;
      }
    }
    std::string bytes;
    if (!ReadWholeFile(env, t.copy, &bytes)) {
      result.error = t.copy + Text(" konnte nicht gelesen werden."_cp);
      return result;
    }
    const IoStatus s = PutWholeFile(*held[i], bytes);
    // The handle is released straight after the write.
    held[i].reset();
    if (!s.ok()) {
      result.error = t.path + Text(" konnte nicht geschrieben werden: "_cp) + IoWhy(s);
      return result;
    }
    ++result.restored;
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Only targets that exist but have no copy are deleted; the exclusive handle is released first
    // so that the delete is not refused.
    if (!targets[i].copy.empty() || !held[i]) continue;
    held[i].reset();
    const IoStatus s = env.DeleteFile(targets[i].path);
    if (!s.ok()) {
      result.error = targets[i].path + Text(" konnte nicht entfernt werden: "_cp) + IoWhy(s);
      return result;
    }
    ++result.removed;
  }
  result.ok = true;
  return result;
}

RestoreResult RestoreBackup(platform::Env& env, std::string_view folder, const std::vector<Text>* only) {
  RestoreResult result;
  const Text dir = WithSeparator(folder);
  BackupInfo info;
  std::vector<std::vector<Text>> lines;
  if (!ReadBackupList(env, dir, &info, &lines)) {
    result.error = Text("In "_cp) + dir + Text(" liegt keine lesbare Sicherung."_cp);
    return result;
  }
  // While PC-CLB's window is open, the restore is refused before any file is touched.
  if (env.TopLevelWindowPresent(std::string(kHostWindowClass))) {
    result.error = Text("Bitte beenden Sie vor der Wiederherstellung das Vereinsprogramm PC-CLB!"_cp);
    return result;
  }
  std::vector<PutBackTarget> targets;
  // Line 1 names the data directory; each further line one file.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<Text>& fields = lines[i];
    // ReadBackupList has already checked that each line after the first has two or three fields,
    // so fields[1] exists.
    const Text& name = fields[1];
    // With a list of names given, only those files are put back or removed.
    if (only != nullptr && std::find(only->begin(), only->end(), name) == only->end()) continue;
    // The target lies in the data directory recorded in the list, not in one given by the caller.
    PutBackTarget t{info.data_directory + name, Text(), 0};
    if (fields[0] == bf::kFileTag) {
      t.copy = dir + name;
      t.size = static_cast<std::uint64_t>(TextToInt(fields[2]));
    }
    targets.push_back(std::move(t));
  }
  return PutBackFiles(env, targets);
}

}  // namespace zoz::app
