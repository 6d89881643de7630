/*
 * Loads the fixed-width bank code file into BankEntry records and answers two questions about
 * them: which record is a code's main entry, and whether members may hold accounts at that bank.
 * ReadBankCodeFile reads the whole file at once, splits it at LF, drops a trailing CR and keeps
 * only lines of exactly 174 characters. It cuts each field by 1-based inclusive columns through
 * Column. The two query functions only read the vector it fills.
 */
#include "sample/bank_list.h"

#include <memory>

namespace zoz::sample {
namespace {

constexpr std::size_t kLineLength = 174;

Text Column(const std::string& line, std::size_t first, std::size_t last) {
  // Columns are 1-based and inclusive, so Column(line, 10, 67) takes offsets 9 to 66, 58
  // characters; the caller's length check keeps every range inside the line.
  return TrimText(std::string_view(line).substr(first - 1, last - first + 1));
}

}  // namespace

bool ReadBankCodeFile(platform::Env& env, const Text& path, std::vector<BankEntry>* banks) {
  std::unique_ptr<platform::File> file;
  if (!env.OpenFile(path, platform::Access::kReadOnly, platform::Share::kShared, &file).ok()) {
    return false;
  }
  std::uint64_t size = 0;
  if (!file->Size(&size).ok()) return false;
  std::string bytes(size, '\0');
  std::size_t got = 0;
  if (!file->ReadAt(0, bytes.data(), bytes.size(), &got).ok() || got != bytes.size()) return false;

  // The vector is cleared only after the whole file has been read, so a failed open, size or read
  // leaves the caller's entries untouched.
  banks->clear();
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines of any other length, including the empty piece after a final LF, are skipped without
    // failing the read.
    if (line.size() != kLineLength) continue;
    BankEntry bank;
    bank.code = Column(line, 1, 8);
    bank.main = line[8] == '1';
    bank.name = Column(line, 10, 67);
    bank.bic = Column(line, 140, 150);
    bank.method = Column(line, 151, 152);
    bank.marker = line[158];
    bank.deletion_announced = line[159] == '1';
    bank.successor = Column(line, 161, 168);
    bank.rule = Column(line, 169, 174);
    banks->push_back(std::move(bank));
  }
  return true;
}

const BankEntry* FindMainEntry(const std::vector<BankEntry>& banks, std::string_view code) {
  for (const BankEntry& bank : banks) {
    // Linear scan; if a code has several main entries, the first in file order wins.
    if (bank.main && bank.code == code) return &bank;
  }
  return nullptr;
}

bool UsableForMembers(const BankEntry& bank) {
  // A successor counts as none when it is empty or all zeros; the rule only has to start with
  // "0000", whatever its last two digits.
  return bank.main && bank.marker != 'D' && !bank.deletion_announced &&
         (bank.successor.empty() || bank.successor == "00000000") &&
         (bank.bic.size() == 8 || bank.bic.size() == 11) && bank.rule.substr(0, 4) == "0000";
}

}  // namespace zoz::sample
