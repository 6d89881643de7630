/*
 * Builds a spreadsheet list in memory and writes it out in one go. The constructor starts the
 * buffer with the byte order mark. Each AddRow converts its Windows-1252 fields to UTF-8 through
 * CsvField, joins them with the separator and ends the line. Write puts the whole buffer into a
 * newly created file with a single write, then flushes and closes it.
 */
#include "app/csv_file.h"

#include <memory>

#include "app/csv_format.h"
#include "common/cp1252.h"

namespace zoz::app {

namespace cf = csv_format;

std::string CsvField(std::string_view cp1252_text) {
  const std::string text = Cp1252ToUtf8(cp1252_text);
  // Quoting is needed for a separator, quote or line break anywhere, or a blank at either end, so
  // " a" is written as "\" a\"".
  const bool quote = text.find_first_of(std::string{cf::kSeparator, cf::kQuote, '\r', '\n'}) != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out(1, cf::kQuote);
  for (char c : text) {
    // Each quote is doubled inside the quotes: a"b becomes "a""b".
    if (c == cf::kQuote) out += cf::kQuote;
    out += c;
  }
  out += cf::kQuote;
  return out;
}

CsvFile::CsvFile() : bytes_(cf::kByteOrderMark) {}

void CsvFile::AddRow(const std::vector<Text>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) bytes_ += cf::kSeparator;
    bytes_ += CsvField(fields[i]);
  }
  bytes_ += cf::kLineEnd;
}

bool CsvFile::Write(platform::Env& env, const Text& path, Text* error) const {
  std::unique_ptr<platform::File> file;
  platform::IoStatus s = env.CreateFile(path, &file);
  if (!s.ok()) {
    *error = path + Text(" konnte nicht angelegt werden: "_cp) + platform::IoErrorName(s.kind());
    return false;
  }
  std::size_t put = 0;
  s = file->WriteAt(0, bytes_.data(), bytes_.size(), &put);
  if (s.ok()) s = file->Flush();
  if (s.ok()) s = file->Close();
  if (!s.ok()) {
    // The File object is destroyed before the path is deleted. The delete's own status is ignored,
    // because the write failure is what gets reported.
    file.reset();
    static_cast<void>(env.DeleteFile(path));
    *error = path + Text(" konnte nicht geschrieben werden: "_cp) + platform::IoErrorName(s.kind());
    return false;
  }
  return true;
}

}  // namespace zoz::app
