/*
 * Builds the data, index and dialog file names of a fileblock name. MakeFileNames cuts the name to
 * 255 characters, splits it at its semicolons and passes each part through ForceExtension, which
 * replaces or appends the extension.
 */
#include "storage/file_names.h"

#include "platform/env.h"
#include "storage/engine.h"

namespace zoz::storage::detail {

std::string ForceExtension(std::string_view name, std::string_view ext) {
  std::string out;
  const std::size_t dot = name.rfind('.');
  bool replace = dot != std::string_view::npos;
  if (replace) {
    // A separator after the last dot means that dot belongs to a directory, so the extension is
    // appended instead.
    for (char c : name.substr(dot + 1)) {
      if (platform::IsPathSeparator(c)) {
        replace = false;
        break;
      }
    }
  }
  if (replace) {
    // The dot is kept and what follows is replaced, so a name ending in a dot, such as "X.",
    // becomes "X." plus the extension with no second dot.
    out.assign(name.substr(0, dot + 1));
  } else {
    out.assign(name);
    out += '.';
  }
  out += ext;
  return out;
}

Status MakeFileNames(std::string_view name, std::string_view data_ext, std::string_view index_ext,
                     std::string_view dialog_ext, FileNames* names) {
  if (name.size() > 255) name = name.substr(0, 255);
  std::string_view data_part = name;
  std::string_view index_part = name;
  if (const std::size_t semi = name.find(';'); semi != std::string_view::npos) {
    data_part = name.substr(0, semi);
    index_part = name.substr(semi + 1);
    if (const std::size_t second = index_part.find(';'); second != std::string_view::npos) {
      index_part = index_part.substr(0, second);
    }
  }
  names->data = ForceExtension(data_part, data_ext);
  names->index = ForceExtension(index_part, index_ext);
  // The dialog file follows the data part, never the index part.
  names->dialog = ForceExtension(data_part, dialog_ext);
  if (names->data.size() > kMaxFileNameLength || names->index.size() > kMaxFileNameLength ||
      names->dialog.size() > kMaxFileNameLength) {
    return Status(err::kPathNotFound);
  }
  return Status::Ok();
}

}  // namespace zoz::storage::detail
