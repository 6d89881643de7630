#include "platform/posix/posix_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/cp1252_names.h"

namespace zoz::platform::posix {
namespace {

std::vector<std::string> SplitComponents(const std::string& native) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= native.size()) {
    std::size_t end = native.find('/', pos);
    if (end == std::string::npos) end = native.size();
    if (end > pos) parts.push_back(native.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

std::string Join(const std::string& base, const std::string& name) {
  std::string joined;
  joined.reserve(base.size() + 1 + name.size());
  joined.append(base);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

bool Exists(const std::string& native) {
  struct stat st;
  return ::lstat(native.c_str(), &st) == 0;
}

// Listings of the directories in which a name was looked up without regard
// to case, each kept while its directory stays unchanged (same device,
// inode and modification time). Without them every name created in a
// directory of many thousand files (a data directory of a thousand clubs)
// would read the whole directory. A directory that changed is read anew;
// a file this process creates through the Env is added to the listing
// (NoteCreated), so filling a directory reads it once. A change another
// process makes in the instant between this process's lookup and its own
// creation in the same directory is not seen until the directory changes
// again; it matters only for two spellings of one name.
class Listings {
 public:
  // The entry of dir whose name equals upper (upper-cased Windows-1252).
  bool Find(const std::string& dir, const std::string& upper, std::string* found) {
    struct stat st;
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Listing& listing = listings_[dir];
    if (!listing.valid || !Same(listing, st)) {
      if (!Read(dir, &listing)) {
        listings_.erase(dir);
        return false;
      }
      Stamp(listing, st);
    }
    const auto entry = listing.by_upper.find(upper);
    if (entry == listing.by_upper.end()) return false;
    *found = entry->second;
    return true;
  }

  void Created(const std::string& dir, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto listing = listings_.find(dir);
    if (listing == listings_.end()) return;
    struct stat st;
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) {
      listings_.erase(listing);
      return;
    }
    Add(&listing->second, name);
    Stamp(listing->second, st);
  }

 private:
  struct Listing {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {};
    std::unordered_map<std::string, std::string> by_upper;  // the first entry in byte order
  };

  static bool Same(const Listing& listing, const struct stat& st) {
    return listing.dev == st.st_dev && listing.ino == st.st_ino &&
           listing.mtime.tv_sec == st.st_mtim.tv_sec && listing.mtime.tv_nsec == st.st_mtim.tv_nsec;
  }
  static void Stamp(Listing& listing, const struct stat& st) {
    listing.valid = true;
    listing.dev = st.st_dev;
    listing.ino = st.st_ino;
    listing.mtime = st.st_mtim;
  }
  static void Add(Listing* listing, const std::string& entry) {
    auto [it, added] = listing->by_upper.emplace(UpperCp1252(NameFromUtf8(entry)), entry);
    if (!added && entry < it->second) it->second = entry;
  }
  // The directory as it stands; the stamp is taken before, so that a change
  // while it is read makes the next lookup read it again.
  static bool Read(const std::string& dir, Listing* listing) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
    if (!d) return false;
    listing->by_upper.clear();
    while (const dirent* e = ::readdir(d.get())) {
      const std::string entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      Add(listing, entry);
    }
    return true;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Listing> listings_;
};

Listings& DirectoryListings() {
  static Listings* listings = new Listings();  // never destroyed: used until exit
  return *listings;
}

// The entry of directory `dir` whose name equals `name` case-insensitively.
bool FindNoCase(const std::string& dir, const std::string& name, std::string* found) {
  return DirectoryListings().Find(dir, UpperCp1252(NameFromUtf8(name)), found);
}

}  // namespace

NativePath ResolvePath(const std::string& cp1252_path) {
  std::string native = NameToUtf8(cp1252_path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  const bool absolute = !native.empty() && native.front() == '/';
  const std::vector<std::string> parts = SplitComponents(native);

  NativePath result;
  if (absolute) result.path.push_back('/');
  std::string tidy = result.path;
  for (const std::string& part : parts) tidy = Join(tidy, part);
  if (tidy.empty()) return result;  // the empty path names nothing
  if (Exists(tidy)) {
    result.path = tidy;
    result.existing_length = tidy.size();
    result.exists = true;
    return result;
  }

  std::string base = result.path;
  std::size_t i = 0;
  for (; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string candidate = Join(base, part);
    if (part == "." || part == ".." || Exists(candidate)) {
      base = candidate;
      continue;
    }
    std::string match;
    if (!FindNoCase(base, part, &match)) break;
    base = Join(base, match);
  }
  result.existing_length = base.size();
  result.exists = i == parts.size();
  for (; i < parts.size(); ++i) base = Join(base, parts[i]);
  result.path = base;
  return result;
}

void NoteCreated(const std::string& native_path) {
  const std::size_t slash = native_path.rfind('/');
  if (slash == std::string::npos) {
    DirectoryListings().Created(".", native_path);
  } else {
    DirectoryListings().Created(slash == 0 ? "/" : native_path.substr(0, slash),
                                native_path.substr(slash + 1));
  }
}

std::string DirectoryOf(const std::string& native_path) {
  const std::size_t slash = native_path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native_path.substr(0, slash);
}

IoStatus ErrnoStatus(int err, const std::string& native_path) {
  switch (err) {
    case 0:
      return IoStatus::Ok();
    case ENOENT: {
      if (native_path.empty()) return {IoError::kFileNotFound, err};
      struct stat st;
      const std::string dir = DirectoryOf(native_path);
      const bool dir_exists = ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      return {dir_exists ? IoError::kFileNotFound : IoError::kPathNotFound, err};
    }
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return {IoError::kPathNotFound, err};
    case EMFILE:
    case ENFILE:
      return {IoError::kTooManyOpenFiles, err};
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return {IoError::kAccessDenied, err};
    case EBADF:
      return {IoError::kInvalidHandle, err};
    case ENOMEM:
      return {IoError::kNoMemory, err};
    case ETXTBSY:
      return {IoError::kSharingViolation, err};
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return {IoError::kDiskFull, err};
    default:
      return {IoError::kOther, err};
  }
}

}  // namespace zoz::platform::posix
