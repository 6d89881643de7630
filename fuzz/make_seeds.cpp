// Seed inputs for the fuzz targets, taken from a small sample installation
// and the bank data beside the source tree:
//
//   zoz_fuzz_seeds OUT
//
// writes OUT/<target>/sample-<what> for every target, each input in its
// target's format (see the head of fuzz/<target>_fuzz.cpp; most take a
// leading selector byte). scripts/fuzz.sh --seeds merges them into the
// committed corpora, keeping only those that reach new code.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/old_new_import.h"
#include "app/password_check.h"
#include "common/messages.h"
#include "hostdata/scramble.h"
#include "platform/mem_env.h"
#include "storage/engine.h"
#include "support/sample_installation.h"

namespace {

namespace fs = std::filesystem;
namespace st = zoz::storage;
using zoz::platform::MemEnv;

class Out {
 public:
  explicit Out(fs::path root) : root_(std::move(root)) {}

  // Writes one input of target; selector < 0: no selector byte.
  void Put(const std::string& target, const std::string& what, std::string_view bytes,
           int selector = -1) {
    const fs::path dir = root_ / target;
    fs::create_directories(dir);
    std::ofstream out(dir / ("sample-" + what), std::ios::binary);
    if (selector >= 0) out.put(static_cast<char>(selector));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), what.c_str());
      ok_ = false;
    }
    ++count_;
  }
  bool ok() const { return ok_; }
  int count() const { return count_; }

 private:
  fs::path root_;
  bool ok_ = true;
  int count_ = 0;
};

std::string ReadReal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Bytes(const MemEnv& env, const std::string& path) {
  std::string bytes;
  if (!env.GetFileBytes(path, &bytes)) std::fprintf(stderr, "no %s in the sample\n", path.c_str());
  return bytes;
}

// Lines with their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines, std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t i = from; i < std::min(lines.size(), from + count); ++i) out += lines[i];
  return out;
}

std::string Le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
          static_cast<char>(v >> 24 & 0xFF)};
}

// The bank code file and the rule list: slices spread over the files, and
// the lines of each change code of the bank code file.
void BankFiles(Out& out, const std::string& bank_data) {
  const std::vector<std::string> blz = Lines(ReadReal(bank_data + "/blz_20230904.txt"));
  const std::vector<std::string> sepa = Lines(ReadReal(bank_data + "/sepa_rules.tsv"));
  if (blz.empty() || sepa.size() < 2) {
    std::fprintf(stderr, "no bank data in %s\n", bank_data.c_str());
    return;
  }
  constexpr std::size_t kSlices = 8;
  for (std::size_t s = 0; s < kSlices; ++s) {
    out.Put("bankfile", "blz-" + std::to_string(s), Join(blz, s * blz.size() / kSlices, 16), 0);
    out.Put("bankfile", "sepa-" + std::to_string(s),
            sepa[0] + Join(sepa, 1 + s * (sepa.size() - 1) / kSlices, 16), 1);
  }
  constexpr std::size_t kChangeCode = 158;  // column of the change code (A, D, M, U)
  for (const char code : {'A', 'D', 'M', 'U'}) {
    std::string picked;
    int n = 0;
    for (const std::string& line : blz) {
      if (line.size() > kChangeCode && line[kChangeCode] == code && n++ < 12) picked += line;
    }
    out.Put("bankfile", std::string("blz-change-") + code, picked, 0);
  }
}

// The old-new files: whole (selector 0) in pieces of a few KB, and single
// lines (selector 1): the header, short and long ones, and those the import
// skips (the damaged lines the sample writes among them).
void OldNew(Out& out, const MemEnv& env) {
  for (const char* form : {"kurz", "lang"}) {
    const std::string text = Bytes(env, std::string(zoz::testing::kSampleInstallation) + "/AltNeu_" + form + ".txt");
    const std::vector<std::string> lines = Lines(text);
    constexpr std::size_t kPiece = 28;
    for (std::size_t i = 0; i < lines.size(); i += kPiece) {
      out.Put("oldnew", std::string(form) + "-" + std::to_string(i / kPiece), Join(lines, i, kPiece), 0);
    }
    int skipped = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i];
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      zoz::app::MappingRecord record;
      const bool taken = zoz::app::ParseOldNewLine(line, &record);
      if (i < 4 || (!taken && skipped++ < 6)) {
        out.Put("oldnew", std::string(form) + "-line-" + std::to_string(i), line, 1);
      }
    }
  }
}

// The message texts (selector 0) and the message file built from them
// (selector 1).
void Messages(Out& out, const std::string& dist) {
  const std::string text = ReadReal(dist + "/ZOZAziror.txt");
  out.Put("messages", "texts", text, 0);
  MemEnv env;
  if (!env.CreateDirectories("/m").ok()) return;
  env.SetFileBytes("/m/ZOZAziror.txt", text);
  zoz::ConvertMessageText(env, "/m/ZOZAziror.txt", "/m/ZOZAziror.clb");
  out.Put("messages", "file", Bytes(env, "/m/ZOZAziror.clb"), 1);
}

// The password file as it lies on disk (selector 0) and unscrambled, entry
// by entry (selector 1: the target scrambles it).
void Password(Out& out, const MemEnv& env) {
  namespace pf = zoz::app::password_format;
  const std::string file = Bytes(env, std::string(zoz::testing::kSampleDataDirectory) + "000000_0000_215793_DKLXowpu.QXA");
  out.Put("password", "file", file, 0);
  std::string plain = file;
  std::size_t pos = 0;
  std::vector<std::string> entries;
  while (plain.size() - pos >= pf::kHeaderSize) {
    zoz::hostdata::ScrambleBuffer(plain.data() + pos, pf::kHeaderSize, 0);
    const auto* h = reinterpret_cast<const std::uint8_t*>(plain.data() + pos);
    const std::size_t length = std::min<std::size_t>(h[pf::kDataLength] | h[pf::kDataLength + 1] << 8,
                                                     plain.size() - pos - pf::kHeaderSize);
    zoz::hostdata::ScrambleBuffer(plain.data() + pos + pf::kHeaderSize, static_cast<std::int64_t>(length), 0);
    entries.push_back(plain.substr(pos, pf::kHeaderSize + length));
    pos += pf::kHeaderSize + length;
  }
  out.Put("password", "plain", plain, 1);
  for (std::size_t i = 0; i < entries.size(); ++i) out.Put("password", "plain-entry-" + std::to_string(i), entries[i], 1);
}

// The tool's settings and hint files (selector 0), the registry file
// (selector 1), and the registry file with PC-CLB's global settings file
// (selector 2).
void Settings(Out& out, const MemEnv& env) {
  const std::string top = std::string(zoz::testing::kSampleInstallation) + "/";
  out.Put("settings", "ini", Bytes(env, top + "ZOZAziror.ini"), 0);
  out.Put("settings", "hint", Bytes(env, top + "ZOZAzirorHinweis.txt"), 0);
  const std::string reg = env.RegistryText();
  out.Put("settings", "reg", reg, 1);
  out.Put("settings", "environment-registry", reg, 2);
  const std::string global = Bytes(env, std::string(zoz::testing::kSampleDataDirectory) + "000000_0000_000000_ASDaten.CLB");
  out.Put("settings", "environment", reg + std::string(1, '\0') + global, 2);
}

// Dialog files of a network fileblock with stations in its table: as they
// stand (selector 0) and after the table's tag (selector 1).
void Stations(Out& out) {
  MemEnv env;
  if (!env.CreateDirectories("/n").ok()) return;
  st::Storage a(env), b(env), c(env);
  a.InitStorage(st::kNetwork, 8);
  b.InitStorage(st::kNetwork, 8);
  c.InitStorage(st::kNetwork, 8);
  st::KeyDescriptions kd{};
  kd[0] = {6, false};
  kd[1] = {2, true};
  a.CreateFileBlock("/n/N", 40, 2, kd);
  st::OpenMode mode;
  mode.net = true;
  st::OpenMode read_only = mode;
  read_only.read_only = true;
  st::FileBlock* fa = nullptr;
  st::FileBlock* fb = nullptr;
  st::FileBlock* fc = nullptr;
  const auto put = [&](const std::string& what) {
    const std::string dialog = Bytes(env, "/n/N.DIA");
    out.Put("stations", what, dialog, 0);
    if (dialog.size() > 3) out.Put("stations", what + "-table", dialog.substr(3), 1);
  };
  a.OpenFileBlock(fa, "/n/N", mode);
  put("one-station");
  b.OpenFileBlock(fb, "/n/N", read_only);
  put("two-stations");
  c.OpenFileBlock(fc, "/n/N", mode);
  a.LockFileBlock(fa);
  std::int32_t ref = 0;
  const std::string rec(40, 'r');
  a.AddRecord(fa, ref, rec.data(), rec.size());
  a.AddKey(fa, 1, ref, "100000");
  put("three-stations-locked");
  a.UnlockFileBlock(fa);
  b.CloseFileBlock(fb);
  put("one-left-of-three");
  a.CloseFileBlock(fa);
  c.CloseFileBlock(fc);
  put("closed");
  a.ExitStorage();
  b.ExitStorage();
  c.ExitStorage();
}

// Damaged fileblocks: byte 0 the base, byte 1 the open mode, byte 2 the
// writes' seed, then edits of 6 bytes and data (kind = action * 3 + file;
// actions 0 overwrite, 1 cut, 2 extend, 3 xor; files 0 data, 1 index,
// 2 dialog).
void FileBlock(Out& out) {
  constexpr int kBases = 5;
  const auto edit = [](int file, int action, std::uint32_t offset, int len, std::string_view bytes = {}) {
    return std::string(1, static_cast<char>(action * 3 + file)) + Le32(offset) + static_cast<char>(len) +
           std::string(bytes);
  };
  for (int base = 0; base < kBases; ++base) {
    const std::string b = "base" + std::to_string(base);
    for (int mode = 0; mode < 4; ++mode) {
      out.Put("fileblock", b + "-mode" + std::to_string(mode), std::string{static_cast<char>(base), static_cast<char>(mode), 7});
    }
    const std::string head{static_cast<char>(base), 1, 3};
    for (std::uint32_t at : {512u, 1024u, 2048u, 4096u}) {
      out.Put("fileblock", b + "-cut-data-" + std::to_string(at), head + edit(0, 1, at, 0));
      out.Put("fileblock", b + "-cut-index-" + std::to_string(at), head + edit(1, 1, at, 0));
    }
    out.Put("fileblock", b + "-extend-data", head + edit(0, 2, 0, 200));
    for (std::uint32_t at = 0; at < 64; at += 4) {
      out.Put("fileblock", b + "-xor-data-" + std::to_string(at), head + edit(0, 3, at, 1, "\x01"));
      out.Put("fileblock", b + "-xor-index-" + std::to_string(at), head + edit(1, 3, at, 1, "\x01"));
    }
    if (base >= 2) {
      for (std::uint32_t at = 0; at < 48; at += 3) {
        out.Put("fileblock", b + "-xor-log-" + std::to_string(at), head + edit(2, 3, at, 1, "\x04"));
      }
      out.Put("fileblock", b + "-cut-log", head + edit(2, 1, 20, 0));
    }
  }
}

// Records of the sample: byte 0 the file (member, item, bookkeeping), byte 1
// the record, then edits of 3 bytes and data (16-bit offset; top two bits
// xor, overwrite, cut, extend; low six bits the count). An xor of 1 or 3
// turns a digit into another digit, scrambled or not.
void Records(Out& out) {
  struct Field {
    const char* name;
    int offset;  // of a short string's length byte
  };
  // Bank connections: a member's own (its bank code, account, BIC, IBAN and
  // its collection account), a club account's, a bookkeeping record's party.
  const struct {
    int file;
    const char* name;
    std::vector<Field> fields;
  } kFiles[] = {
      {0, "member", {{"code", 213}, {"account", 222}, {"collection", 261}, {"bic", 1852}, {"iban", 1864}}},
      {1, "item", {{"code", 35}, {"account", 44}, {"bic", 99}, {"iban", 111}}},
      {2, "fibu", {{"code", 540}, {"account", 549}, {"bic", 604}, {"iban", 616}}},
  };
  const auto edit = [](int offset, int op, int count, std::string_view data = {}) {
    return std::string{static_cast<char>(offset & 0xFF), static_cast<char>(offset >> 8 & 0xFF),
                       static_cast<char>(op << 6 | count)} +
           std::string(data);
  };
  for (const auto& f : kFiles) {
    for (int nth : {0, 3, 9}) {
      const std::string head{static_cast<char>(f.file), static_cast<char>(nth)};
      const std::string name = std::string(f.name) + "-" + std::to_string(nth);
      out.Put("records", name, head + '\0');
      for (const Field& field : f.fields) {
        out.Put("records", name + "-" + field.name + "-digit", head + edit(field.offset + 3, 0, 1, "\x01"));
        out.Put("records", name + "-" + field.name + "-length", head + edit(field.offset, 0, 1, "\x0C"));
        out.Put("records", name + "-" + field.name + "-blank", head + edit(field.offset, 0, 1, std::string(1, '\xFF')));
      }
      out.Put("records", name + "-cut", head + edit(f.fields[0].offset + 4, 2, 0));
      out.Put("records", name + "-extend", head + edit(0, 3, 16));
      out.Put("records", name + "-kind", head + edit(0, 0, 1, "\x03"));
    }
  }
}

// Scripts of engine operations (byte 0 the fileblock's shape, then pairs
// of operation and argument): records added and keyed, overwritten, walked,
// deleted, the fileblock reopened, and in save mode a crash in each kind of
// operation.
void FileOps(Out& out) {
  for (int shape = 0; shape < 16; ++shape) {
    std::string script(1, static_cast<char>(shape));
    const auto op = [&](int o, int arg) {
      script += static_cast<char>(o);
      script += static_cast<char>(arg);
    };
    for (int i = 0; i < 12; ++i) {
      op(0, 3 * i + 1);            // add
      op(2, 17 * i);               // key 1
      op(2 + 8, 5 * i);            // key 2 (or key 1 again)
    }
    op(7, 0);                      // walk
    for (int i = 0; i < 4; ++i) op(1 + 8 * i, 40 + i);  // overwrite
    op(3, 2);                      // delete an entry
    op(4, 5);                      // delete a record
    op(5, 0);                      // reopen
    op(7, 0);
    out.Put("fileops", "script-" + std::to_string(shape), script);
    for (int kind : {0, 1, 2, 3, 4}) {
      std::string crash = script;
      crash += static_cast<char>(6);
      crash += static_cast<char>(kind + 2);
      crash += static_cast<char>(kind);
      crash += static_cast<char>(60);
      crash += std::string{7, 0};
      out.Put("fileops", "crash-" + std::to_string(shape) + "-" + std::to_string(kind), crash);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zoz_fuzz_seeds OUT\n");
    return 2;
  }
  zoz::sample::SampleOptions options;
  // Three clubs of 40 members: enough for a few damaged old-new lines.
  options.clubs = 3;
  options.members = 40;
  options.bookings = 6;
  const zoz::testing::MemSample sample = zoz::testing::BuildMemSample(options, ZOZ_DIST_DIR);
  if (!sample.error.empty()) {
    std::fprintf(stderr, "no sample: %s\n", sample.error.c_str());
    return 1;
  }
  Out out(argv[1]);
  BankFiles(out, zoz::sample::DefaultBankDataDirectory());
  OldNew(out, *sample.env);
  Messages(out, ZOZ_DIST_DIR);
  Password(out, *sample.env);
  Settings(out, *sample.env);
  Stations(out);
  FileBlock(out);
  Records(out);
  FileOps(out);
  std::printf("%d seeds in %s\n", out.count(), argv[1]);
  return out.ok() ? 0 : 1;
}
