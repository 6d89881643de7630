/*
 * Keeps a whole file system, current directory and registry in memory behind the Env interface;
 * deriving from EnvWrapper, it passes calls it does not override to the target. One State, shared
 * by the env and every open handle through a shared_ptr, holds a tree keyed by upper-cased paths.
 * Each file keeps its live bytes, its bytes as of the last flush, and the writes and truncates in
 * between. Writes, truncates and flushes pass a fault hook that can fail them or freeze a crash
 * image built from that state. Restart installs the image, and bumping the epoch invalidates every
 * older handle.
 */
#include "platform/mem_env.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <random>
#include <utility>

#include "platform/cp1252_names.h"
#include "platform/ini_parser.h"
#include "platform/reg_file.h"

namespace zoz::platform {
namespace {

// Largest offset or end a file may reach, 2^63 - 1.
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
// Reported as free space when no capacity is set: 2^40 bytes.
constexpr std::uint64_t kUnlimitedFree = std::uint64_t{1} << 40;
const IoStatus kNoPath(IoError::kPathNotFound, ENOENT);  // the empty path names nothing

// A write or truncate not yet flushed.
struct Pending {
  bool truncate = false;
  std::uint64_t offset = 0;  // truncate: the new size
  std::string bytes;
};

// Example: with data "abc", a write of "XY" at 5 first pads to "abc\0\0" and then gives
// "abc\0\0XY"; a truncate to 1 gives "a".
void Apply(std::string* data, const Pending& op) {
  if (op.truncate) {
    data->resize(op.offset, '\0');
    return;
  }
  const std::size_t end = op.offset + op.bytes.size();
  if (data->size() < end) data->resize(end, '\0');
  data->replace(op.offset, op.bytes.size(), op.bytes);
}

// One per open handle of a file; OpenFile checks a new share mode against these.
struct OpenRecord {
  std::uint64_t handle = 0;
  Share share = Share::kShared;
};

struct LockRecord {
  std::uint64_t handle = 0;
  std::uint64_t offset = 0, length = 0;
};

// Shared between its tree node and every handle on it, so handles and the tree see the same bytes.
struct MemFile {
  std::string data;               // what the running code sees
  std::string durable;            // as of the last flush
  std::vector<Pending> pending;   // since the last flush, in order
  std::vector<OpenRecord> opens;
  std::vector<LockRecord> locks;
};

// Directories have no file; a file node always has one.
struct Node {
  std::string name;  // the last component as spelled when made
  bool is_directory = false;
  std::shared_ptr<MemFile> file;
};

using Tree = std::map<std::string, Node>;  // key: upper-cased components joined by '/'

// A deep copy of the files with their flushed and unflushed state, without
// handles, share modes and locks.
Tree CopyTree(const Tree& tree) {
  Tree copy;
  for (const auto& [key, node] : tree) {
    // The copied Node would share its MemFile with the original, so a fresh one replaces it before
    // the contents are copied.
    Node n = node;
    if (node.file) {
      n.file = std::make_shared<MemFile>();
      n.file->data = node.file->data;
      n.file->durable = node.file->durable;
      n.file->pending = node.file->pending;
    }
    copy.emplace(key, std::move(n));
  }
  return copy;
}

bool IsDrive(std::string_view part) {
  return part.size() == 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// Separators of both kinds split and empty components are dropped: "\a//b\" gives a, b. The loop
// runs up to pos == size so that the last component is taken.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    if (end > pos) parts.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

// Example: Daten, m001.dat gives "DATEN/M001.DAT"; count 0 gives "", the key of the root.
std::string KeyOf(const std::vector<std::string>& parts, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) key += '/';
    key += UpperCp1252(parts[i]);
  }
  return key;
}

std::string KeyOf(const std::vector<std::string>& parts) { return KeyOf(parts, parts.size()); }

// Direct children only: for "A", "A/B" is one, but "A/B/C" and "AB" are not; for the root "", any
// key without '/'.
bool IsChildKey(const std::string& dir_key, const std::string& key) {
  if (dir_key.empty()) return !key.empty() && key.find('/') == std::string::npos;
  return key.size() > dir_key.size() + 1 && key.compare(0, dir_key.size(), dir_key) == 0 &&
         key[dir_key.size()] == '/' && key.find('/', dir_key.size() + 1) == std::string::npos;
}

}  // namespace

// Owned jointly by the env and its handles, so a handle that outlives the env still finds it and
// then fails by the epoch.
struct MemEnv::State {
  Tree tree;
  // Empty means the root.
  std::vector<std::string> cwd;  // components, spelled as stored
  RegFile registry;
  // Zero means unlimited.
  std::uint64_t capacity = 0;
  // Handle ids are never reused, so a stale handle's Close cannot remove a newer handle's records.
  std::uint64_t next_handle = 1;
  std::uint64_t epoch = 1;  // handles of an older epoch are invalid

  FaultHook hook;
  // One counter per IoOp, indexed by its value.
  std::uint64_t counts[3] = {0, 0, 0};
  // Once set, the hook is no longer asked, so every later event proceeds while crash_image stays
  // fixed.
  bool crashed = false;
  // The files as they would be found after the crash; Restart installs it.
  Tree crash_image;

  // ---- paths ----
  std::vector<std::string> Absolute(std::string_view path) const {
    // A drive component is kept upper-cased, a leading separator starts at the root, and anything
    // else starts from cwd. Example with cwd Daten: "..\x\.\y" gives x, y.
    std::vector<std::string> parts = SplitPath(path);
    std::vector<std::string> result;
    std::size_t i = 0;
    if (!parts.empty() && IsDrive(parts[0])) {
      result.push_back(UpperCp1252(parts[0]));
      i = 1;
    } else if (path.empty() || !IsPathSeparator(path.front())) {
      result = cwd;
    }
    for (; i < parts.size(); ++i) {
      if (parts[i] == ".") continue;
      if (parts[i] == "..") {
        // ".." never climbs above the root or a drive.
        if (!result.empty() && !(result.size() == 1 && IsDrive(result[0]))) result.pop_back();
        continue;
      }
      result.push_back(parts[i]);
    }
    return result;
  }

  // Whether the first `count` components name a directory.
  bool IsDirectory(const std::vector<std::string>& parts, std::size_t count) const {
    // The root and a bare drive have no node, yet always count as directories.
    if (count == 0) return true;
    if (count == 1 && IsDrive(parts[0])) return true;
    auto it = tree.find(KeyOf(parts, count));
    return it != tree.end() && it->second.is_directory;
  }

  bool ParentIsDirectory(const std::vector<std::string>& parts) const {
    // The root has no parent, so it can be neither created nor named as a file.
    return !parts.empty() && IsDirectory(parts, parts.size() - 1);
  }

  Node* Find(const std::vector<std::string>& parts) {
    // May return a directory node; callers that need a file check IsDirectory first.
    auto it = tree.find(KeyOf(parts));
    return it == tree.end() ? nullptr : &it->second;
  }

  IoStatus Missing(const std::vector<std::string>& parts) const {
    // kFileNotFound when only the last component is missing, kPathNotFound when its directory is
    // missing too.
    if (ParentIsDirectory(parts)) return {IoError::kFileNotFound, ENOENT};
    return {IoError::kPathNotFound, ENOENT};
  }

  std::uint64_t UsedBytes() const {
    // Counts live bytes, unflushed ones included, by walking the whole tree on each call.
    std::uint64_t used = 0;
    for (const auto& [key, node] : tree) {
      if (node.file) used += node.file->data.size();
    }
    return used;
  }

  // Whether growing a file from `old_size` to `new_size` bytes fits.
  bool Fits(std::uint64_t old_size, std::uint64_t new_size) const {
    if (capacity == 0 || new_size <= old_size) return true;
    const std::uint64_t used = UsedBytes();
    // The first test keeps capacity - used from wrapping when SetCapacity went below current use.
    // Example: capacity 100 with 90 used, growing a file from 10 to 25 needs 15 of the 10 left, so
    // it fails.
    return used <= capacity && new_size - old_size <= capacity - used;
  }

  // ---- faults ----
  // Counts the event and asks the hook. A crash fixes the surviving image;
  // `op` (may be null) is the event's own change, which in tear mode may
  // survive in part.
  FaultAction OnEvent(IoEvent event, const MemFile* file, const Pending* op) {
    // Numbers start at 1 per op and count every event, after a crash and without a hook too.
    event.number = ++counts[static_cast<int>(event.op)];
    if (crashed || !hook) return FaultAction::Proceed();
    FaultAction action = hook(event);
    // The image is taken before the caller applies op; callers go on unless the action is kFail,
    // so the live tree can still change after a crash.
    if (action.kind == FaultAction::kCrash) Crash(action.crash_mode, action.seed, file, op);
    return action;
  }

  void Crash(CrashMode mode, std::uint32_t seed, const MemFile* crashing_file,
             const Pending* crashing_op) {
    // The same seed gives the same tear for the same pending list.
    std::mt19937 random(seed);
    crash_image.clear();
    for (const auto& [key, node] : tree) {
      Node n = node;
      if (node.file) {
        const MemFile& f = *node.file;
        n.file = std::make_shared<MemFile>();
        std::string bytes = f.durable;
        std::vector<Pending> pending = f.pending;
        // Only the file being written gets the crashing op added.
        if (crashing_op != nullptr && crashing_file == node.file.get()) {
          pending.push_back(*crashing_op);
        }
        switch (mode) {
          // The live bytes, which do not yet include the crashing op.
          case CrashMode::kKeepUnflushed:
            bytes = f.data;
            break;
          // Only what the last flush made durable.
          case CrashMode::kDropUnflushed:
            break;
          case CrashMode::kTearUnflushed:
            // Each op is lost, kept, or cut to a shorter prefix, possibly empty; truncates are
            // only lost or kept. Example: "abcd" at 0, cut with random() % 4 == 1, leaves "a". An
            // empty cut still pads the file up to its offset.
            for (Pending p : pending) {
              const unsigned fate = random() % 3;  // 0 lost, 1 whole, 2 cut short
              if (fate == 0) continue;
              if (fate == 2 && !p.truncate && !p.bytes.empty()) {
                p.bytes.resize(random() % p.bytes.size());
              }
              Apply(&bytes, p);
            }
            break;
        }
        // The surviving bytes become both live and durable, with nothing pending and no opens or
        // locks. Directory nodes pass unchanged, so directory changes always survive.
        n.file->data = bytes;
        n.file->durable = std::move(bytes);
      }
      crash_image.emplace(key, std::move(n));
    }
    crashed = true;
  }
};

// The registry is kept as serialized text and parsed again on restore.
class MemEnv::Snapshot {
 public:
  Tree tree;
  std::vector<std::string> cwd;
  std::string registry;
};

namespace {

// A handle over one MemFile; Valid fails once it is closed or once the State's epoch has moved
// past the one at open.
class MemFileHandle final : public File {
 public:
  MemFileHandle(std::shared_ptr<MemEnv::State> state, std::shared_ptr<MemFile> file,
                std::string path, Access access, std::uint64_t id)
      : state_(std::move(state)),
        file_(std::move(file)),
        path_(std::move(path)),
        access_(access),
        id_(id),
        epoch_(state_->epoch) {}
  // Errors are dropped; after an explicit Close this only yields kInvalidHandle again.
  ~MemFileHandle() override { Close(); }

  // Reads the live bytes, so unflushed writes are visible.
  IoStatus ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (!Valid()) return Invalid();
    const std::string& data = file_->data;
    // At or past the end the call succeeds with nothing read. Otherwise, for example, size 10, pos
    // 7 and n 5 give 3 bytes.
    if (pos >= data.size()) return IoStatus::Ok();
    *got = static_cast<std::size_t>(std::min<std::uint64_t>(n, data.size() - pos));
    std::copy_n(data.data() + pos, *got, static_cast<char*>(buf));
    return IoStatus::Ok();
  }

  IoStatus WriteAt(std::uint64_t pos, const void* buf, std::size_t n, std::size_t* put) override {
    *put = 0;
    if (!Valid()) return Invalid();
    if (access_ != Access::kReadWrite) return {IoError::kAccessDenied, EBADF};
    // Written as a subtraction so that pos + n cannot wrap; pos 2^63 - 1 with n 1 fails.
    if (pos > kMaxOffset || n > kMaxOffset - pos) return {IoError::kOther, EINVAL};
    Pending op;
    op.offset = pos;
    op.bytes.assign(static_cast<const char*>(buf), n);
    MemEnv::IoEvent event;
    event.op = MemEnv::IoOp::kWrite;
    event.path = path_;
    event.offset = pos;
    event.length = n;
    // The hook sees the event before any change, so a failure or crash can act on it.
    const MemEnv::FaultAction action = state_->OnEvent(event, file_.get(), &op);
    if (action.kind == MemEnv::FaultAction::kFail) {
      // kFail keeps only the first partial bytes of the write. *put reports them only when they
      // were applied, and the hook's status is returned either way.
      op.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(action.partial, n)));
      if (!op.bytes.empty() && Change(op).ok()) *put = op.bytes.size();
      return action.status;
    }
    // Both kProceed and kCrash get here.
    IoStatus s = Change(op);
    if (s.ok()) *put = n;
    return s;
  }

  IoStatus Read(void* buf, std::size_t n, std::size_t* got) override {
    IoStatus s = ReadAt(pos_, buf, n, got);
    // Advances by what was read; a failing call sets got to 0.
    pos_ += *got;
    return s;
  }

  IoStatus Write(const void* buf, std::size_t n, std::size_t* put) override {
    IoStatus s = WriteAt(pos_, buf, n, put);
    // After a partial failure the position moves by the bytes that did land.
    pos_ += *put;
    return s;
  }

  IoStatus Seek(std::uint64_t pos) override {
    if (!Valid()) return Invalid();
    // Positions beyond the end are allowed; a later write pads the gap with zeros.
    if (pos > kMaxOffset) return {IoError::kOther, EINVAL};
    pos_ = pos;
    return IoStatus::Ok();
  }

  IoStatus Tell(std::uint64_t* pos) override {
    *pos = 0;
    if (!Valid()) return Invalid();
    *pos = pos_;
    return IoStatus::Ok();
  }

  IoStatus Size(std::uint64_t* size) override {
    *size = 0;
    if (!Valid()) return Invalid();
    *size = file_->data.size();
    return IoStatus::Ok();
  }

  IoStatus Truncate(std::uint64_t pos) override {
    if (!Valid()) return Invalid();
    if (access_ != Access::kReadWrite) return {IoError::kAccessDenied, EBADF};
    if (pos > kMaxOffset) return {IoError::kOther, EINVAL};
    Pending op;
    op.truncate = true;
    op.offset = pos;
    MemEnv::IoEvent event;
    event.op = MemEnv::IoOp::kTruncate;
    event.path = path_;
    event.offset = pos;
    const MemEnv::FaultAction action = state_->OnEvent(event, file_.get(), &op);
    // A failed truncate changes nothing; there is no partial truncate.
    if (action.kind == MemEnv::FaultAction::kFail) return action.status;
    return Change(op);
  }

  // Needs no write access.
  IoStatus Flush() override {
    if (!Valid()) return Invalid();
    MemEnv::IoEvent event;
    event.op = MemEnv::IoOp::kFlush;
    event.path = path_;
    // No op is passed, so a crash here tears only the writes already pending, and the flush itself
    // is not in the image.
    const MemEnv::FaultAction action = state_->OnEvent(event, file_.get(), nullptr);
    if (action.kind == MemEnv::FaultAction::kFail) return action.status;
    // The live bytes become durable and the pending list empties, which limits what a later crash
    // can lose.
    file_->durable = file_->data;
    file_->pending.clear();
    return IoStatus::Ok();
  }

  IoStatus Lock(std::uint64_t offset, std::uint64_t length) override {
    if (!Valid()) return Invalid();
    // Checking length against kMaxOffset - offset keeps offset + length from wrapping.
    if (length == 0 || offset > kMaxOffset || length > kMaxOffset - offset) {
      return {IoError::kOther, EINVAL};
    }
    for (const LockRecord& l : file_->locks) {
      // Ranges are half-open: [0,10) and [10,15) do not overlap. This handle's own locks are
      // checked too, so locks never stack.
      if (offset < l.offset + l.length && l.offset < offset + length) {
        return {IoError::kLockViolation, EAGAIN};
      }
    }
    file_->locks.push_back({id_, offset, length});
    return IoStatus::Ok();
  }

  IoStatus Unlock(std::uint64_t offset, std::uint64_t length) override {
    if (!Valid()) return Invalid();
    auto& locks = file_->locks;
    // Only an exact match of handle, offset and length is released; the first one found is
    // removed.
    auto it = std::find_if(locks.begin(), locks.end(), [&](const LockRecord& l) {
      return l.handle == id_ && l.offset == offset && l.length == length;
    });
    if (it == locks.end()) return {IoError::kOther, EINVAL};
    locks.erase(it);
    return IoStatus::Ok();
  }

  IoStatus Close() override {
    // A second Close neither repeats the cleanup nor succeeds.
    if (closed_) return Invalid();
    closed_ = true;
    auto& locks = file_->locks;
    // The cleanup runs even for a handle of an old epoch, before its status is reported.
    locks.erase(std::remove_if(locks.begin(), locks.end(),
                               [&](const LockRecord& l) { return l.handle == id_; }),
                locks.end());
    auto& opens = file_->opens;
    opens.erase(std::remove_if(opens.begin(), opens.end(),
                               [&](const OpenRecord& o) { return o.handle == id_; }),
                opens.end());
    // A handle from before a Restart or RestoreSnapshot still closes, but reports kInvalidHandle.
    return epoch_ == state_->epoch ? IoStatus::Ok() : Invalid();
  }

 private:
  bool Valid() const { return !closed_ && epoch_ == state_->epoch; }
  static IoStatus Invalid() { return {IoError::kInvalidHandle, EBADF}; }

  // Applies a write or truncate to the live bytes and remembers it as
  // unflushed.
  IoStatus Change(const Pending& op) {
    std::string& data = file_->data;
    // The size after the change: a truncate's offset, or for a write the larger of the current
    // size and the write's end.
    const std::uint64_t new_size =
        op.truncate ? op.offset : std::max<std::uint64_t>(data.size(), op.offset + op.bytes.size());
    // On kDiskFull nothing is applied or recorded.
    if (!state_->Fits(data.size(), new_size)) return {IoError::kDiskFull, ENOSPC};
    Apply(&data, op);
    // Kept in order for the crash modes until the next flush.
    file_->pending.push_back(op);
    return IoStatus::Ok();
  }

  std::shared_ptr<MemEnv::State> state_;
  std::shared_ptr<MemFile> file_;
  // The path as the caller gave it, reported in fault events.
  std::string path_;
  Access access_;
  std::uint64_t id_;
  // The epoch at open; Valid compares it with the State's.
  std::uint64_t epoch_;
  std::uint64_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace

MemEnv::MemEnv(Env* target) : EnvWrapper(target), state_(std::make_shared<State>()) {}

MemEnv::~MemEnv() {
  ++state_->epoch;  // handles that outlive the env fail from now on
}

IoStatus MemEnv::OpenFile(const std::string& path, Access access, Share share,
                          std::unique_ptr<File>* file) {
  // Cleared first so that every failure leaves no handle.
  file->reset();
  if (path.empty()) return kNoPath;
  State& s = *state_;
  const std::vector<std::string> parts = s.Absolute(path);
  // Checks run in order: directory, missing, then share conflict.
  if (s.IsDirectory(parts, parts.size())) return {IoError::kAccessDenied, EISDIR};
  Node* node = s.Find(parts);
  if (node == nullptr) return s.Missing(parts);
  MemFile& f = *node->file;
  for (const OpenRecord& o : f.opens) {
    // A conflict arises whenever the new handle or any open one is exclusive; two shared opens
    // coexist whatever their access.
    if (share == Share::kExclusive || o.share == Share::kExclusive) {
      return {IoError::kSharingViolation, EWOULDBLOCK};
    }
  }
  const std::uint64_t id = s.next_handle++;
  // The record stays until the handle closes or a Restart drops it.
  f.opens.push_back({id, share});
  *file = std::make_unique<MemFileHandle>(state_, node->file, path, access, id);
  return IoStatus::Ok();
}

IoStatus MemEnv::CreateFile(const std::string& path, std::unique_ptr<File>* file) {
  file->reset();
  if (path.empty()) return kNoPath;
  State& s = *state_;
  const std::vector<std::string> parts = s.Absolute(path);
  if (s.IsDirectory(parts, parts.size())) return {IoError::kAccessDenied, EISDIR};
  // The directory must already exist; nothing is created on the way.
  if (!s.ParentIsDirectory(parts)) return {IoError::kPathNotFound, ENOENT};
  Node* node = s.Find(parts);
  if (node != nullptr) {
    if (!node->file->opens.empty()) return {IoError::kSharingViolation, EWOULDBLOCK};
    // Replacing: the truncation is a change of the directory, durable at once.
    node->file->data.clear();
    // Clearing the durable bytes too means no crash mode can bring back the old contents.
    node->file->durable.clear();
    node->file->pending.clear();
  } else {
    Node fresh;
    fresh.name = parts.back();
    fresh.file = std::make_shared<MemFile>();
    node = &s.tree.emplace(KeyOf(parts), std::move(fresh)).first->second;
  }
  const std::uint64_t id = s.next_handle++;
  // The new handle is exclusive, so other opens fail until it closes.
  node->file->opens.push_back({id, Share::kExclusive});
  *file = std::make_unique<MemFileHandle>(state_, node->file, path, Access::kReadWrite, id);
  return IoStatus::Ok();
}

IoStatus MemEnv::DeleteFile(const std::string& path) {
  if (path.empty()) return kNoPath;
  State& s = *state_;
  const std::vector<std::string> parts = s.Absolute(path);
  if (s.IsDirectory(parts, parts.size())) return {IoError::kAccessDenied, EISDIR};
  Node* node = s.Find(parts);
  if (node == nullptr) return s.Missing(parts);
  if (!node->file->opens.empty()) return {IoError::kSharingViolation, EWOULDBLOCK};
  s.tree.erase(KeyOf(parts));
  return IoStatus::Ok();
}

IoStatus MemEnv::RenameFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return kNoPath;
  State& s = *state_;
  const std::vector<std::string> src = s.Absolute(from);
  const std::vector<std::string> dst = s.Absolute(to);
  // Keys ignore case, so renaming "a.txt" to "A.TXT" gives equal keys.
  const std::string src_key = KeyOf(src), dst_key = KeyOf(dst);
  auto src_it = s.tree.find(src_key);
  if (src_it == s.tree.end()) {
    if (s.IsDirectory(src, src.size())) return {IoError::kAccessDenied, EBUSY};  // a root
    return s.Missing(src);
  }
  if (!s.ParentIsDirectory(dst)) return {IoError::kPathNotFound, ENOENT};
  Node moved = src_it->second;
  moved.name = dst.back();
  if (src_key == dst_key) {  // only the spelling changes
    // This happens before the open-handle check, so a change of spelling alone also works on an
    // open file.
    src_it->second.name = moved.name;
    return IoStatus::Ok();
  }
  if (moved.file && !moved.file->opens.empty()) return {IoError::kSharingViolation, EWOULDBLOCK};
  auto dst_it = s.tree.find(dst_key);
  if (moved.is_directory) {
    if (dst_it != s.tree.end()) return {IoError::kAccessDenied, EEXIST};
    // The prefix test includes '/', so moving "A" to "AB" passes while moving "A" to "A/B" fails.
    if (dst_key.compare(0, src_key.size() + 1, src_key + "/") == 0) {
      return {IoError::kAccessDenied, EINVAL};  // into itself
    }
    std::vector<std::pair<std::string, Node>> children;
    for (auto it = s.tree.begin(); it != s.tree.end();) {
      if (it->first.compare(0, src_key.size() + 1, src_key + "/") == 0) {
        // Each descendant's key gets the new prefix: renaming "A" to "B" turns "A/X/Y" into
        // "B/X/Y", and node names stay as spelled.
        children.emplace_back(dst_key + it->first.substr(src_key.size()), std::move(it->second));
        it = s.tree.erase(it);
      } else {
        ++it;
      }
    }
    // Added only after the scan, so the loop never meets keys it inserted.
    for (auto& [key, node] : children) s.tree.emplace(key, std::move(node));
  } else if (dst_it != s.tree.end()) {
    if (dst_it->second.is_directory) return {IoError::kAccessDenied, EISDIR};
    if (!dst_it->second.file->opens.empty()) return {IoError::kSharingViolation, EWOULDBLOCK};
    moved.name = dst_it->second.name;  // a replaced file keeps its spelling
  }
  s.tree.erase(src_key);
  // For a file, this also drops the replaced target's node and MemFile.
  s.tree.insert_or_assign(dst_key, std::move(moved));
  return IoStatus::Ok();
}

std::vector<DirEntry> MemEnv::FindFiles(const std::string& pattern, unsigned kinds) {
  std::vector<DirEntry> found;
  // Splits at the last separator: "Daten\*.dat" gives the directory "Daten\" and the pattern
  // "*.dat"; a pattern ending in a separator finds nothing.
  std::size_t cut = pattern.size();
  while (cut > 0 && !IsPathSeparator(pattern[cut - 1])) --cut;
  const std::string name_pattern = pattern.substr(cut);
  if (name_pattern.empty()) return found;
  State& s = *state_;
  // Without a directory part, the search runs in cwd.
  std::vector<std::string> dir = s.Absolute(cut > 0 ? pattern.substr(0, cut) : std::string("."));
  if (!s.IsDirectory(dir, dir.size())) return found;
  const std::string dir_key = KeyOf(dir);
  // The map is ordered by upper-cased key and one directory's children share its prefix, so
  // results come in upper-cased name order.
  for (const auto& [key, node] : s.tree) {
    if (!IsChildKey(dir_key, key)) continue;
    if (node.name.empty() || node.name.front() == '.') continue;
    if (!MatchWildcard(name_pattern, node.name)) continue;
    if ((kinds & (node.is_directory ? kDirectories : kFiles)) == 0) continue;
    DirEntry entry;
    entry.name = node.name;
    entry.is_directory = node.is_directory;
    // The live size, unflushed writes included.
    entry.size = node.file ? node.file->data.size() : 0;
    found.push_back(std::move(entry));
  }
  return found;
}

bool MemEnv::FileExists(const std::string& path) {
  if (path.empty()) return false;
  const std::vector<std::string> parts = state_->Absolute(path);
  // True for the root and a bare drive as well.
  return state_->IsDirectory(parts, parts.size()) || state_->Find(parts) != nullptr;
}

bool MemEnv::DirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  const std::vector<std::string> parts = state_->Absolute(path);
  return state_->IsDirectory(parts, parts.size());
}

IoStatus MemEnv::GetFileSize(const std::string& path, std::uint64_t* size) {
  *size = 0;
  if (path.empty()) return kNoPath;
  State& s = *state_;
  const std::vector<std::string> parts = s.Absolute(path);
  if (s.IsDirectory(parts, parts.size())) return {IoError::kAccessDenied, EISDIR};
  Node* node = s.Find(parts);
  if (node == nullptr) return s.Missing(parts);
  *size = node->file->data.size();
  return IoStatus::Ok();
}

IoStatus MemEnv::CreateDirectories(const std::string& path) {
  if (path.empty()) return kNoPath;
  State& s = *state_;
  const std::vector<std::string> parts = s.Absolute(path);
  // Walks every prefix, so "a/b/c" may create a, a/b and a/b/c; a drive prefix is already a
  // directory. New names take the caller's spelling.
  for (std::size_t n = 1; n <= parts.size(); ++n) {
    if (s.IsDirectory(parts, n)) continue;
    const std::string key = KeyOf(parts, n);
    // Example: when "a/b" is a file, asking for "a/b/c" gives kPathNotFound and asking for "a/b"
    // itself gives kOther.
    if (s.tree.count(key) != 0) {
      // A file is in the way.
      return n == parts.size() ? IoStatus(IoError::kOther, EEXIST)
                               : IoStatus(IoError::kPathNotFound, ENOTDIR);
    }
    Node dir;
    dir.name = parts[n - 1];
    dir.is_directory = true;
    s.tree.emplace(key, std::move(dir));
  }
  return IoStatus::Ok();
}

std::string MemEnv::GetCurrentDirectory() {
  const std::vector<std::string>& cwd = state_->cwd;
  std::string out;
  std::size_t i = 0;
  if (!cwd.empty() && IsDrive(cwd[0])) {
    out = cwd[0];
    i = 1;
  }
  // The root gives the separator alone, or a drive followed by it, such as "C:\" on Windows.
  if (i == cwd.size()) return out + kPathSeparator;
  for (; i < cwd.size(); ++i) {
    // Example: C:, Daten gives "C:\Daten" with the Windows separator.
    out += kPathSeparator;
    out += cwd[i];
  }
  return out;
}

IoStatus MemEnv::SetCurrentDirectory(const std::string& path) {
  if (path.empty()) return kNoPath;
  State& s = *state_;
  std::vector<std::string> parts = s.Absolute(path);
  if (!s.IsDirectory(parts, parts.size())) {
    // A file in that place gives kPathNotFound.
    if (s.Find(parts) != nullptr) return {IoError::kPathNotFound, ENOTDIR};
    return s.Missing(parts);
  }
  // Spelled as stored.
  for (std::size_t n = 1; n <= parts.size(); ++n) {
    auto it = s.tree.find(KeyOf(parts, n));
    // A drive has no node, so it keeps the upper case given by Absolute.
    if (it != s.tree.end()) parts[n - 1] = it->second.name;
  }
  s.cwd = std::move(parts);
  return IoStatus::Ok();
}

IoStatus MemEnv::FreeSpace(const std::string& path, std::uint64_t* bytes) {
  *bytes = 0;
  State& s = *state_;
  // An empty path resolves to cwd here.
  const std::vector<std::string> parts = s.Absolute(path);
  if (!s.IsDirectory(parts, parts.size()) && s.Find(parts) == nullptr) return s.Missing(parts);
  if (s.capacity == 0) {
    *bytes = kUnlimitedFree;
  } else {
    // Example: capacity 100 with 30 used gives 70; use above capacity gives 0.
    const std::uint64_t used = s.UsedBytes();
    *bytes = used < s.capacity ? s.capacity - used : 0;
  }
  return IoStatus::Ok();
}

std::string MemEnv::ReadIniString(const std::string& path, const std::string& section,
                                  const std::string& key, const std::string& def) {
  std::string content;
  // Reads the live bytes with no share or lock check; a missing file or a directory gives def.
  if (!GetFileBytes(path, &content)) return def;
  return IniLookup(content, section, key, def);
}

bool MemEnv::ReadRegistryString(RegistryRoot root, const std::string& key,
                                const std::string& name, std::string* value) {
  // The registry lives in State: RestoreSnapshot resets it, while Restart leaves it as it is,
  // crash or not.
  return state_->registry.Get(root, key, name, value);
}

bool MemEnv::WriteRegistryString(RegistryRoot root, const std::string& key,
                                 const std::string& name, const std::string& value) {
  return state_->registry.Set(root, key, name, value);
}

bool MemEnv::GetFileBytes(const std::string& path, std::string* bytes) const {
  const std::vector<std::string> parts = state_->Absolute(path);
  auto it = state_->tree.find(KeyOf(parts));
  // Directories have no file and give false.
  if (it == state_->tree.end() || !it->second.file) return false;
  *bytes = it->second.file->data;
  return true;
}

bool MemEnv::SetFileBytes(const std::string& path, std::string_view bytes) {
  State& s = *state_;
  const std::vector<std::string> parts = s.Absolute(path);
  if (parts.empty() || s.IsDirectory(parts, parts.size())) return false;
  if (!s.ParentIsDirectory(parts)) {
    std::string parent;
    // Rebuilt as an absolute path joined by '/' and led by '/' unless the first component is a
    // drive: Daten, sub, x.dat gives "/Daten/sub/".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent += parts[i] + "/";
    if (!IsDrive(parts[0])) parent.insert(0, "/");
    if (!CreateDirectories(parent).ok()) return false;
  }
  Node* node = s.Find(parts);
  if (node == nullptr) {
    Node fresh;
    fresh.name = parts.back();
    fresh.file = std::make_shared<MemFile>();
    node = &s.tree.emplace(KeyOf(parts), std::move(fresh)).first->second;
  } else if (!node->file->opens.empty()) {
    // A file with an open handle is left untouched.
    return false;
  }
  node->file->data.assign(bytes);
  // Stored as flushed, so the contents survive every crash mode; capacity and the fault hook are
  // bypassed.
  node->file->durable.assign(bytes);
  node->file->pending.clear();
  return true;
}

std::string MemEnv::RegistryText() const { return state_->registry.Serialize(); }

void MemEnv::SetRegistryText(std::string_view utf8_text) {
  state_->registry = RegFile::Parse(utf8_text);
}

// Lowering it below current use only blocks growth; existing bytes stay.
void MemEnv::SetCapacity(std::uint64_t bytes) { state_->capacity = bytes; }

std::shared_ptr<const MemEnv::Snapshot> MemEnv::TakeSnapshot() const {
  // Later changes to the env do not reach the snapshot, since the tree is deep-copied.
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->tree = CopyTree(state_->tree);
  snapshot->cwd = state_->cwd;
  snapshot->registry = state_->registry.Serialize();
  return snapshot;
}

void MemEnv::RestoreSnapshot(const Snapshot& snapshot) {
  // Every handle is invalidated first. The snapshot is copied again, so it can be restored more
  // than once. Crash state and event counts stay as they are.
  ++state_->epoch;
  state_->tree = CopyTree(snapshot.tree);
  state_->cwd = snapshot.cwd;
  state_->registry = RegFile::Parse(snapshot.registry);
}

// Replaces any earlier hook, including one set by FailNth or CrashAtNth.
void MemEnv::SetFaultHook(FaultHook hook) { state_->hook = std::move(hook); }

void MemEnv::FailNth(IoOp op, std::uint64_t n, IoStatus status, std::uint64_t partial) {
  // Relative to the count so far: with 4 writes done, n 2 fails the sixth write, the second from
  // now. The hook stays set but cannot match again unless ResetEventCounts lowers the count.
  const std::uint64_t at = state_->counts[static_cast<int>(op)] + n;
  SetFaultHook([op, at, status, partial](const IoEvent& e) {
    if (e.op == op && e.number == at) return FaultAction::Fail(status, partial);
    return FaultAction::Proceed();
  });
}

void MemEnv::CrashAtNth(IoOp op, std::uint64_t n, CrashMode mode, std::uint32_t tear_seed) {
  // Counted as in FailNth; the crash image is fixed at that event.
  const std::uint64_t at = state_->counts[static_cast<int>(op)] + n;
  SetFaultHook([op, at, mode, tear_seed](const IoEvent& e) {
    if (e.op == op && e.number == at) return FaultAction::Crash(mode, tear_seed);
    return FaultAction::Proceed();
  });
}

std::uint64_t MemEnv::EventCount(IoOp op) const { return state_->counts[static_cast<int>(op)]; }

void MemEnv::ResetEventCounts() {
  // Hooks from FailNth and CrashAtNth keep their absolute target, so a reset moves the point at
  // which they fire.
  for (std::uint64_t& c : state_->counts) c = 0;
}

bool MemEnv::crashed() const { return state_->crashed; }

void MemEnv::Restart() {
  State& s = *state_;
  // Invalidates every handle, as a process restart would.
  ++s.epoch;
  if (s.crashed) {
    // The image's files have no opens or locks, and with crashed cleared the hook is asked again
    // from now on.
    s.tree = std::move(s.crash_image);
    s.crash_image.clear();
    s.crashed = false;
  } else {
    // Without a crash, unflushed bytes stay and only open and lock records go; cwd and the
    // registry are kept in both cases.
    for (auto& [key, node] : s.tree) {
      if (node.file) {
        node.file->opens.clear();
        node.file->locks.clear();
      }
    }
  }
}

}  // namespace zoz::platform
