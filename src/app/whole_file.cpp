/*
 * Whole-file helpers over platform::Env. They copy a file in fixed chunks, read one whole, write
 * through a temporary that is renamed into place, rewrite an already open file, and split or join
 * tab-separated CR LF text. Every write path compares the bytes put with the bytes asked. A short
 * write becomes an IoStatus of kind kOther with OS error 0, so callers see one shape of failure.
 * CopyWholeFile builds its German error texts from the failing path and IoWhy.
 */
#include "app/whole_file.h"

#include <memory>

#include "app/backup_format.h"
#include "common/cp1252.h"

namespace zoz::app {

using platform::Access;
using platform::IoStatus;
using platform::Share;

Text IoWhy(const IoStatus& status) {
  // For example, a failure with OS error 5 gives the kind's name followed by " (5)".
  return Text(platform::IoErrorName(status.kind())) + " (" + std::to_string(status.os_error()) + ")";
}

bool CopyWholeFile(platform::Env& env, const std::string& from, const std::string& to, std::uint64_t* size,
                   Text* error) {
  std::unique_ptr<platform::File> in;
  IoStatus s = env.OpenFile(from, Access::kReadOnly, Share::kShared, &in);
  if (!s.ok()) {
    *error = Text(from) + Text(" konnte nicht gelesen werden: "_cp) + IoWhy(s);
    // The source could not be opened, so no target has been created yet and nothing needs
    // removing.
    return false;
  }
  std::unique_ptr<platform::File> out;
  s = env.CreateFile(to, &out);
  if (!s.ok()) {
    *error = Text(to) + Text(" konnte nicht angelegt werden: "_cp) + IoWhy(s);
    return false;
  }
  std::string buffer(backup_format::kCopyChunk, '\0');
  std::uint64_t pos = 0;
  for (;;) {
    std::size_t got = 0;
    // Read and write use the same offset pos, so the target mirrors the source byte for byte; the
    // loop ends at the first read that delivers zero bytes.
    s = in->ReadAt(pos, buffer.data(), buffer.size(), &got);
    if (!s.ok()) {
      *error = Text(from) + Text(" konnte nicht gelesen werden: "_cp) + IoWhy(s);
      break;
    }
    if (got == 0) break;
    std::size_t put = 0;
    s = out->WriteAt(pos, buffer.data(), got, &put);
    if (!s.ok() || put != got) {
      // A short write with an ok status is turned into a failure, so the cleanup below removes the
      // partial target.
      if (s.ok()) s = IoStatus(platform::IoError::kOther, 0);
      *error = Text(to) + Text(" konnte nicht geschrieben werden: "_cp) + IoWhy(s);
      break;
    }
    pos += got;
  }
  // The target is flushed and closed only after a clean loop; a failure of either step replaces
  // the message.
  if (s.ok()) {
    s = out->Flush();
    if (s.ok()) s = out->Close();
    if (!s.ok()) *error = Text(to) + Text(" konnte nicht geschrieben werden: "_cp) + IoWhy(s);
  }
  // The source's close result is ignored and cannot fail an otherwise good copy.
  static_cast<void>(in->Close());
  if (!s.ok()) {
    // The target handle is released before the delete is attempted, and the delete's own result is
    // ignored.
    out.reset();
    static_cast<void>(env.DeleteFile(to));
    return false;
  }
  // pos is the total number of bytes copied.
  if (size != nullptr) *size = pos;
  return true;
}

bool ReadWholeFile(platform::Env& env, const std::string& path, std::string* bytes) {
  std::unique_ptr<platform::File> file;
  if (!env.OpenFile(path, Access::kReadOnly, Share::kShared, &file).ok()) return false;
  std::uint64_t size = 0;
  if (!file->Size(&size).ok()) return false;
  bytes->assign(size, '\0');
  std::size_t got = 0;
  // A read shorter than the reported size counts as failure, and a failed close also fails the
  // read.
  if (!file->ReadAt(0, bytes->data(), bytes->size(), &got).ok() || got != size) return false;
  return file->Close().ok();
}

IoStatus WriteFileAtomically(platform::Env& env, const std::string& path, const std::string& temporary,
                             std::string_view bytes) {
  std::unique_ptr<platform::File> file;
  IoStatus s = env.CreateFile(temporary, &file);
  std::size_t put = 0;
  // s carries the first failure: each step runs only if all earlier ones succeeded.
  if (s.ok()) s = file->WriteAt(0, bytes.data(), bytes.size(), &put);
  if (s.ok() && put != bytes.size()) s = IoStatus(platform::IoError::kOther, 0);
  if (s.ok()) s = file->Flush();
  if (s.ok()) s = file->Close();
  // The handle is released whether or not the steps succeeded, before the rename or the delete.
  file.reset();
  if (s.ok()) s = env.RenameFile(temporary, path);
  if (!s.ok()) static_cast<void>(env.DeleteFile(temporary));
  return s;
}

IoStatus PutWholeFile(platform::File& file, std::string_view bytes) {
  std::size_t put = 0;
  IoStatus s = file.WriteAt(0, bytes.data(), bytes.size(), &put);
  if (s.ok() && put != bytes.size()) s = IoStatus(platform::IoError::kOther, 0);
  // Truncating after the write drops any old tail: a 100-byte file rewritten with 60 bytes ends at
  // 60.
  if (s.ok()) s = file.Truncate(bytes.size());
  if (s.ok()) s = file.Flush();
  const IoStatus closed = file.Close();
  // Close always runs; an earlier failure takes precedence over the close status.
  return s.ok() ? closed : s;
}

std::vector<std::vector<Text>> TabLines(std::string_view text) {
  std::vector<std::vector<Text>> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // A lone LF stays inside a field. "a\r\n" gives one line because start reaches the end. Empty
    // text gives no lines.
    start = end + 2;
    std::vector<Text>& fields = lines.emplace_back();
    std::size_t from = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', from);
      // A length of npos takes the rest of the line, so "a\t" gives the fields "a" and "".
      fields.emplace_back(line.substr(from, tab == std::string_view::npos ? line.npos : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
  }
  return lines;
}

std::string JoinTabLines(const std::vector<std::vector<Text>>& lines) {
  std::string text;
  for (const std::vector<Text>& fields : lines) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text += '\t';
      text += fields[i];
    }
    // The last line also gets CR LF, so joining the split of a text without a final break adds
    // one.
    text += "\r\n";
  }
  return text;
}

}  // namespace zoz::app
