#include "app/backup.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "app/backup_format.h"
#include "app/conversion_run.h"
#include "common/cp1252.h"
#include "storage/engine.h"
#include "storage/file_names.h"

namespace zoz::app {
namespace {

namespace bf = backup_format;
using platform::Access;
using platform::IoStatus;
using platform::Share;

Text StripSeparator(std::string_view path) {
  Text out(path);
  while (out.size() > 1 && platform::IsPathSeparator(out.back())) out.pop_back();
  return out;
}

Text WithSeparator(std::string_view path) {
  Text out(path);
  if (out.empty() || !platform::IsPathSeparator(out.back())) out += platform::kPathSeparator;
  return out;
}

Text Why(const IoStatus& status) {
  return Text(platform::IoErrorName(status.kind())) + " (" + std::to_string(status.os_error()) + ")";
}

Text TwoDigits(int n) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", n);
  return buffer;
}

Text StampName(const platform::LocalTime& t) {
  return std::to_string(t.year) + "-" + TwoDigits(t.month) + "-" + TwoDigits(t.day) + "_" + TwoDigits(t.hour) +
         "-" + TwoDigits(t.minute) + "-" + TwoDigits(t.second);
}

std::vector<Text> SplitFields(std::string_view line) {
  std::vector<Text> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find(bf::kFieldSeparator, start);
    fields.emplace_back(line.substr(start, tab == std::string_view::npos ? line.npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

bool ReadWholeFile(platform::Env& env, const std::string& path, std::string* bytes) {
  std::unique_ptr<platform::File> file;
  if (!env.OpenFile(path, Access::kReadOnly, Share::kShared, &file).ok()) return false;
  std::uint64_t size = 0;
  if (!file->Size(&size).ok()) return false;
  bytes->assign(size, '\0');
  std::size_t got = 0;
  if (!file->ReadAt(0, bytes->data(), bytes->size(), &got).ok() || got != size) return false;
  return file->Close().ok();
}

// The dialog file of a fileblock's data file, as the engine names it.
Text DialogName(storage::Storage& engine, const Text& data_name) {
  return storage::detail::ForceExtension(data_name, engine.DialogExtension());
}

Text ForcedName(const Text& name, const std::string& extension) {
  return storage::detail::ForceExtension(name, extension);
}

}  // namespace

Text BackupRoot(std::string_view data_directory) {
  const Text data = StripSeparator(data_directory);
  std::size_t cut = data.size();
  while (cut > 0 && !platform::IsPathSeparator(data[cut - 1])) --cut;
  // A data directory without a parent in its name lies in the current one.
  const Text parent = cut == 0 ? Text() : WithSeparator(data.substr(0, cut));
  return parent + Text(bf::kRootFolder) + platform::kPathSeparator;
}

bool CopyWholeFile(platform::Env& env, const std::string& from, const std::string& to, std::uint64_t* size,
                   Text* error) {
  std::unique_ptr<platform::File> in;
  IoStatus s = env.OpenFile(from, Access::kReadOnly, Share::kShared, &in);
  if (!s.ok()) {
    *error = Text(from) + Text(" konnte nicht gelesen werden: "_cp) + Why(s);
    return false;
  }
  std::unique_ptr<platform::File> out;
  s = env.CreateFile(to, &out);
  if (!s.ok()) {
    *error = Text(to) + Text(" konnte nicht angelegt werden: "_cp) + Why(s);
    return false;
  }
  std::string buffer(bf::kCopyChunk, '\0');
  std::uint64_t pos = 0;
  for (;;) {
    std::size_t got = 0;
    s = in->ReadAt(pos, buffer.data(), buffer.size(), &got);
    if (!s.ok()) {
      *error = Text(from) + Text(" konnte nicht gelesen werden: "_cp) + Why(s);
      break;
    }
    if (got == 0) break;
    std::size_t put = 0;
    s = out->WriteAt(pos, buffer.data(), got, &put);
    if (!s.ok() || put != got) {
      if (s.ok()) s = IoStatus(platform::IoError::kOther, 0);
      *error = Text(to) + Text(" konnte nicht geschrieben werden: "_cp) + Why(s);
      break;
    }
    pos += got;
  }
  if (s.ok()) {
    s = out->Flush();
    if (s.ok()) s = out->Close();
    if (!s.ok()) *error = Text(to) + Text(" konnte nicht geschrieben werden: "_cp) + Why(s);
  }
  static_cast<void>(in->Close());
  if (!s.ok()) {
    out.reset();
    static_cast<void>(env.DeleteFile(to));
    return false;
  }
  if (size != nullptr) *size = pos;
  return true;
}

// ---- the run's backup ----

RunBackup::RunBackup(platform::Env& env, hostdata::ClubDataSet& clubs) : env_(env), clubs_(clubs) {}

bool RunBackup::MakeFolder() {
  folder_made_ = false;
  if (!folder_.empty()) return true;
  const Text root = BackupRoot(clubs_.data_directory());
  const Text stamp = StampName(env_.Now());
  Text folder = root + stamp;
  for (int n = 2; env_.FileExists(folder); ++n) folder = root + stamp + "_" + std::to_string(n);
  const IoStatus s = env_.CreateDirectories(folder);
  if (!s.ok()) {
    error_ = Text("Der Ordner "_cp) + folder + Text(" konnte nicht angelegt werden: "_cp) + Why(s);
    return false;
  }
  folder_ = folder + platform::kPathSeparator;
  folder_made_ = true;
  return true;
}

bool RunBackup::CopyOne(const Text& name) {
  const Text from = clubs_.data_directory() + name;
  Entry entry{name, env_.FileExists(from), 0};
  if (entry.present && !CopyWholeFile(env_, from, folder_ + name, &entry.size, &error_)) return false;
  entries_.push_back(entry);
  return true;
}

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
    const storage::StoreStatus status = engine.SaveStatus();
    if (!open(clubs_)) {
      error_ = Text("Die Datei "_cp) + data + Text(" konnte nicht geöffnet werden (Fehler "_cp) +
               std::to_string(engine.StoreError()) + ")";
      engine.RestoreStatus(status);
      return false;
    }
    storage::FileBlock* fb = handle(clubs_);
    const bool was_locked = clubs_.BeginWrite(fb);
    bool ok = engine.StoreOk();
    if (!ok) {
      error_ = Text("Die Datei "_cp) + data + Text(" konnte nicht gesperrt werden (Fehler "_cp) +
               std::to_string(engine.StoreError()) + ")";
    }
    ok = ok && CopyOne(data) && CopyOne(index);
    clubs_.EndWrite(fb, was_locked);
    close(clubs_);
    engine.RestoreStatus(status);
    if (!ok) return false;
  } else {
    if (!CopyOne(data) || !CopyOne(index)) return false;
    if (!network && !CopyOne(DialogName(engine, data_name))) return false;
  }
  return true;
}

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
  const std::string temporary = folder_ + Text(bf::kListTemporary);
  std::unique_ptr<platform::File> file;
  IoStatus s = env_.CreateFile(temporary, &file);
  std::size_t put = 0;
  if (s.ok()) s = file->WriteAt(0, text.data(), text.size(), &put);
  if (s.ok()) s = file->Flush();
  if (s.ok()) s = file->Close();
  file.reset();
  if (s.ok()) s = env_.RenameFile(temporary, folder_ + Text(bf::kListName));
  if (!s.ok()) {
    static_cast<void>(env_.DeleteFile(temporary));
    error_ = Text("Die Liste der Sicherung in "_cp) + folder_ + Text(" konnte nicht geschrieben werden: "_cp) +
             Why(s);
    return false;
  }
  return true;
}

bool RunBackup::BackUpGlobal() {
  folder_made_ = false;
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
  global_done_ = true;
  return true;
}

bool RunBackup::BackUpClub() {
  const bool made_before = !folder_.empty();
  if (!BackUpGlobal()) return false;
  folder_made_ = !made_before;
  const hostdata::ClubFiles& files = clubs_.files();
  const std::size_t before = entries_.size();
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
  return true;
}

void RunBackup::DropSince(std::size_t count) {
  // The copies of a step that failed go; the list keeps naming only the
  // files of whole earlier steps.
  for (std::size_t i = count; i < entries_.size(); ++i) {
    if (entries_[i].present) static_cast<void>(env_.DeleteFile(folder_ + entries_[i].name));
  }
  entries_.resize(count);
  static_cast<void>(WriteList());
}

// ---- listing ----

bool ReadBackupInfo(platform::Env& env, std::string_view folder, BackupInfo* info) {
  std::string text;
  const Text dir = WithSeparator(folder);
  if (!ReadWholeFile(env, dir + Text(bf::kListName), &text)) return false;
  *info = BackupInfo{};
  info->folder = dir;
  const Text stripped = StripSeparator(dir);
  info->name = stripped.substr(stripped.find_last_of("/\\") + 1);
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    std::size_t end = text.find(bf::kLineEnd, start);
    if (end == std::string::npos) end = text.size();
    const std::vector<Text> fields = SplitFields(std::string_view(text).substr(start, end - start));
    start = end + bf::kLineEnd.size();
    if (first) {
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
    if (name.size() >= kChangeSuffix.size() + 6 && name.ends_with(kChangeSuffix)) {
      info->clubs.push_back(name.substr(name.size() - kChangeSuffix.size() - 6, 6));
    }
  }
  return !first;
}

std::vector<BackupInfo> ListBackups(platform::Env& env, std::string_view data_directory) {
  std::vector<BackupInfo> out;
  const Text root = BackupRoot(data_directory);
  for (const platform::DirEntry& entry : env.FindFiles(root + "*", platform::kDirectories)) {
    BackupInfo info;
    if (ReadBackupInfo(env, root + entry.name, &info)) out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) { return a.name < b.name; });
  return out;
}

// ---- restore ----

RestoreResult RestoreBackup(platform::Env& env, std::string_view folder) {
  RestoreResult result;
  const Text dir = WithSeparator(folder);
  std::string text;
  BackupInfo info;
  if (!ReadBackupInfo(env, dir, &info) || !ReadWholeFile(env, dir + Text(bf::kListName), &text)) {
    result.error = Text("In "_cp) + dir + Text(" liegt keine lesbare Sicherung."_cp);
    return result;
  }
  if (env.TopLevelWindowPresent(std::string(kHostWindowClass))) {
    result.error = Text("Bitte beenden Sie vor der Wiederherstellung das Vereinsprogramm PC-CLB!"_cp);
    return result;
  }
  struct Target {
    Text name;
    bool restore = false;  // else: remove
    std::uint64_t size = 0;
    std::unique_ptr<platform::File> held;
  };
  std::vector<Target> targets;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    std::size_t end = text.find(bf::kLineEnd, start);
    if (end == std::string::npos) end = text.size();
    const std::vector<Text> fields = SplitFields(std::string_view(text).substr(start, end - start));
    start = end + bf::kLineEnd.size();
    if (first) {
      first = false;
      continue;
    }
    Target t;
    t.name = fields[1];
    t.restore = fields[0] == bf::kFileTag;
    if (t.restore) t.size = static_cast<std::uint64_t>(TextToInt(fields[2]));
    targets.push_back(std::move(t));
  }
  // Every copy must be whole before anything is touched.
  for (const Target& t : targets) {
    std::uint64_t size = 0;
    if (t.restore && (!env.GetFileSize(dir + t.name, &size).ok() || size != t.size)) {
      result.error = Text("Die Sicherung ist unvollständig: "_cp) + dir + t.name;
      return result;
    }
  }
  // Every file of the data directory is held exclusively, or nothing
  // happens: an open by PC-CLB or another station refuses the restore.
  for (Target& t : targets) {
    const std::string path = info.data_directory + t.name;
    if (!env.FileExists(path)) continue;
    const IoStatus s = env.OpenFile(path, Access::kReadWrite, Share::kExclusive, &t.held);
    if (!s.ok()) {
      result.error = Text("Die Datei "_cp) + path +
                     Text(" ist geöffnet (PC-CLB oder ein anderer Arbeitsplatz?); es wurde nichts "
                          "wiederhergestellt: "_cp) +
                     Why(s);
      return result;
    }
  }
  for (Target& t : targets) {
    const std::string path = info.data_directory + t.name;
    if (!t.restore) continue;
    if (!t.held) {
      const IoStatus s = env.CreateFile(path, &t.held);
      if (!s.ok()) {
        result.error = path + Text(" konnte nicht angelegt werden: "_cp) + Why(s);
        return result;
      }
    }
    std::string bytes;
    if (!ReadWholeFile(env, dir + t.name, &bytes)) {
      result.error = dir + t.name + Text(" konnte nicht gelesen werden."_cp);
      return result;
    }
    std::size_t put = 0;
    IoStatus s = t.held->WriteAt(0, bytes.data(), bytes.size(), &put);
    if (s.ok()) s = t.held->Truncate(bytes.size());
    if (s.ok()) s = t.held->Flush();
    if (s.ok()) s = t.held->Close();
    t.held.reset();
    if (!s.ok()) {
      result.error = path + Text(" konnte nicht geschrieben werden: "_cp) + Why(s);
      return result;
    }
    ++result.restored;
  }
  for (Target& t : targets) {
    if (t.restore || !t.held) continue;
    t.held.reset();
    const IoStatus s = env.DeleteFile(info.data_directory + t.name);
    if (!s.ok()) {
      result.error = info.data_directory + t.name + Text(" konnte nicht entfernt werden: "_cp) + Why(s);
      return result;
    }
    ++result.removed;
  }
  result.ok = true;
  return result;
}

}  // namespace zoz::app
