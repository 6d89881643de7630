#include "platform/posix/posix_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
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

// The entry of directory `dir` whose name equals `name` case-insensitively.
bool FindNoCase(const std::string& dir, const std::string& name, std::string* found) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
  if (!d) return false;
  const std::string wanted = UpperCp1252(NameFromUtf8(name));
  bool any = false;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (UpperCp1252(NameFromUtf8(entry)) != wanted) continue;
    if (!any || entry < *found) *found = entry;
    any = true;
  }
  return any;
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
