// zozaziror host dump [DATA_DIR] --club K [--members] [--accounts]
//                     [--bookkeeping] [--bank-codes]
//                     [--client-code C] [--branch-code B] [QVP02<path> ...]
//
// Shows the records of a club as the conversion sees them: read through the
// club data set (unscrambled, with the member read fixes), one line per
// record with its reference, kind, bank connection and key texts (bytes
// outside printable ASCII escaped as \xNN). Without a section option every
// section is shown. The fileblocks are opened read-only and nothing is
// created or written.
//
// DATA_DIR is PC-CLB's data directory; without it the environment is
// resolved as `zozaziror env` does (registry, QVP02 override, installation
// codes). A missing or damaged fileblock is reported on standard error and
// the exit code is 1.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/cp1252.h"
#include "common/text.h"
#include "hostdata/club_data.h"
#include "hostdata/host_environment.h"
#include "platform/env.h"
#include "storage/check.h"
#include "storage/engine.h"
#include "ui/console/command.h"

namespace zoz::console {
namespace {

using hostdata::BankDetails;
using hostdata::ClubDataSet;
using hostdata::ReadStatus;

// Options of `host dump`: args holds every positional argument, at most one data directory plus
// any QVP02 switches, which RunHostDump tells apart; when none of the four section flags is set,
// every section is shown.
struct HostDumpOptions {
  std::vector<std::string> args;  // DATA_DIR and QVP02 switches
  std::string club;
  std::string client_code;
  std::string branch_code;
  bool members = false;
  bool accounts = false;
  bool bookkeeping = false;
  bool bank_codes = false;
};

// Converts the Windows-1252 text to UTF-8 and ends the line; errors go to stderr through the same
// call.
void Print(const std::string& cp1252_text, std::FILE* out = stdout) {
  std::fputs(Cp1252ToUtf8(cp1252_text).c_str(), out);
  std::fputc('\n', out);
}

// The quotes make an empty field show as "" rather than vanish from the line.
std::string Quoted(std::string_view text) { return "\"" + storage::EscapeBytes(text) + "\""; }

// Code, account, BIC and IBAN are escaped and quoted, so a damaged field shows its bytes; the name
// is printed as stored.
std::string BankText(const std::string& code, const std::string& account, const std::string& bic,
                     const std::string& iban, const std::string& name) {
  // Bank name in its own characters (Windows-1252, printed as UTF-8).
  return "bank code " + Quoted(code) + "  account " + Quoted(account) + "  BIC " + Quoted(bic) + "  IBAN " +
         Quoted(iban) + "  bank name \"" + name + "\"";
}

std::string BankText(const BankDetails& d) {
  return BankText(d.BankCode(), d.AccountNumber(), d.Bic(), d.Iban(), d.BankName());
}

// Asks key_of for keys 1 to keys and leaves out each empty one: with keys 7 and only keys 1 and 3
// filled the text is `  keys 1:"…" 3:"…"`, and with all empty just `  keys`.
std::string KeysText(const std::function<storage::Key(int)>& key_of, int keys) {
  std::string text = "  keys";
  for (int k = 1; k <= keys; ++k) {
    const storage::Key key = key_of(k);
    if (!key.empty()) text += " " + std::to_string(k) + ":" + Quoted(key);
  }
  return text;
}

// Empty for kOk. For kFailed it reads the engine's error code as it stands at the call, so it
// belongs right after the failed read; length is only used for kTooLong.
std::string StatusText(ReadStatus status, storage::Storage& engine, std::size_t length) {
  switch (status) {
    case ReadStatus::kOk:
      return "";
    case ReadStatus::kFailed:
      return "cannot be read (" + std::to_string(engine.StoreError()) + ": " +
             storage::StoreErrorText(engine.StoreError()) + ")";
    case ReadStatus::kTooLong:
      return "longer than its kind is stored (" + std::to_string(length) + " bytes): not converted";
    case ReadStatus::kDamaged:
      return "packed text lines inconsistent: not converted";
  }
  return "";
}

// Walks one club's fileblocks and prints their records; exit_code_ becomes 1 after any Error or a
// record that could not be read, while records too long or damaged are printed but leave it at 0.
class Dumper {
 public:
  Dumper(ClubDataSet& data, platform::Env& env) : data_(data), env_(env) {}

  int exit_code() const { return exit_code_; }

  // Opens one fileblock through open (after checking its files); false
  // with an error message when it is missing, damaged or cannot be opened.
  bool Open(const char* what, const std::string& data_name, const std::string& index_name,
            const std::function<bool()>& open) {
    // Data and index files are both resolved with the extension "clb".
    const std::string name = hostdata::FileBlockName(data_.data_directory(), data_name, index_name);
    const storage::FileBlockPaths paths = storage::ResolveFileBlockPaths(name, {"clb", "clb"});
    Print(std::string(what) + " (" + paths.data + "):");
    // Tested before the structural check, so a missing file gives one plain message instead of a
    // list of problems.
    if (!env_.FileExists(paths.data)) {
      Error(std::string("error: the ") + what + " fileblock does not exist: " + paths.data);
      return false;
    }
    // The structural check runs before open(), so a damaged fileblock is reported and never
    // opened.
    const std::vector<storage::Problem> problems = storage::CheckFileBlock(env_, name, {"clb", "clb"});
    if (!problems.empty()) {
      Error(std::string("error: the ") + what + " fileblock is damaged:");
      for (const storage::Problem& p : problems) Print("  " + p.Line(), stderr);
      return false;
    }
    if (!open()) {
      const std::int32_t code = data_.engine().StoreError();
      Error(std::string("error: the ") + what + " fileblock cannot be opened (" + std::to_string(code) + ": " +
            storage::StoreErrorText(code) + ")");
      return false;
    }
    return true;
  }

  // Calls show(ref) for every entry of key 1 in key order.
  void Walk(storage::FileBlock* fb, const std::function<void(std::int32_t)>& show) {
    // Visits key 1's entries in key order; the count comes from key 1's header figures and is 0
    // when the fileblock has no keys.
    storage::Storage& engine = data_.engine();
    storage::FileBlockInfo info;
    engine.GetFileBlockInfo(fb, &info);
    const std::int32_t entries = info.num_keys > 0 ? info.keys[0].num_entries : 0;
    // Resets key 1's position so the first NextKey yields the first entry.
    engine.ClearKey(fb, 1);
    for (std::int32_t n = 0; n < entries; ++n) {
      std::int32_t ref = 0;
      storage::Key key;
      // The loop runs exactly the header's entry count; a failed step stops the walk without the
      // closing count line.
      engine.NextKey(fb, 1, ref, key);
      if (!engine.StoreOk()) {
        const std::int32_t code = engine.StoreError();
        Error("error: walking key 1 failed (" + std::to_string(code) + ": " + storage::StoreErrorText(code) + ")");
        return;
      }
      show(ref);
      // Puts key 1 back on the entry just shown, so the next NextKey continues after it whatever
      // show did with the fileblock.
      engine.FindKeyAndRef(fb, 1, ref, key);
    }
    Print("  " + std::to_string(entries) + " entries");
  }

  // A record whose read did not succeed shows its status text in place of its fields; only kFailed
  // sets the exit code.
  void Record(std::int32_t ref, std::uint8_t kind, ReadStatus status, const std::string& text) {
    std::string line = "  ref " + std::to_string(ref) + "  kind " + std::to_string(kind) + "  ";
    if (status != ReadStatus::kOk) {
      line += StatusText(status, data_.engine(), data_.last_read_length());
      if (status == ReadStatus::kFailed) exit_code_ = 1;
    } else {
      line += text;
    }
    Print(line);
  }

  // Every error goes to stderr and makes the exit code 1.
  void Error(const std::string& text) {
    Print(text, stderr);
    exit_code_ = 1;
  }

 private:
  ClubDataSet& data_;
  platform::Env& env_;
  int exit_code_ = 0;
};

// Shows every member in key 1 order with its own bank connection, its collection account and
// member keys 1 to 7; when the member fileblock fails to open, nothing is read and nothing is
// closed.
void DumpMembers(ClubDataSet& data, Dumper& dumper) {
  const hostdata::ClubFiles& f = data.files();
  if (!dumper.Open("member", f.member_data, f.member_index, [&] { return data.OpenMemberFile(); })) return;
  // The collection accounts come from the item fileblock when it opens.
  data.OpenItemFile(false);
  dumper.Walk(data.member_file(), [&](std::int32_t ref) {
    hostdata::MemberRecord m;
    const ReadStatus status = data.ReadMember(m, ref);
    std::string text = "number " + Quoted(m.MemberNumber()) + "  name \"" + m.Name() + "\"  " +
                       BankText(m.BankCode(), m.AccountNumber(), m.Bic(), m.Iban(), m.BankName()) +
                       "  collection account: " + BankText(m.CollectionAccount());
    text += KeysText([&](int k) { return hostdata::MemberKey(m, k); }, 7);
    dumper.Record(ref, m.Kind(), status, text);
  });
  // Closes the item file too, opened above alongside the member file.
  data.CloseMemberFile();
  data.CloseItemFile();
}

// Shows the item fileblock; only records of kind 2 or 32 carry a club account, any other kind is
// shown with the byte length of its last read.
void DumpAccounts(ClubDataSet& data, Dumper& dumper) {
  const hostdata::ClubFiles& f = data.files();
  if (!dumper.Open("item", f.item_data, f.item_index, [&] { return data.OpenItemFile(false); })) return;
  dumper.Walk(data.item_file(), [&](std::int32_t ref) {
    hostdata::ClubAccountRecord r;
    const ReadStatus status = data.ReadItem(r, ref);
    std::string text;
    if (r.Kind() == 2 || r.Kind() == 32) {
      text = BankText(r.Account()) + "  keys 1:" + Quoted(hostdata::ClubAccountKey(r));
    } else {
      text = "(no club account, " + std::to_string(data.last_read_length()) + " bytes)";
    }
    dumper.Record(ref, r.Kind(), status, text);
  });
  data.CloseItemFile();
}

// Shows the bookkeeping records; only packed accounting kinds have an entry number, a counterparty
// and keys 1 to 5.
void DumpBookkeeping(ClubDataSet& data, Dumper& dumper) {
  const hostdata::ClubFiles& f = data.files();
  if (!dumper.Open("bookkeeping", f.bookkeeping_data, f.bookkeeping_index,
                   [&] { return data.OpenBookkeepingFile(); })) {
    return;
  }
  dumper.Walk(data.bookkeeping_file(), [&](std::int32_t ref) {
    hostdata::AccountingRecord r;
    const ReadStatus status = data.ReadAccountingRecord(r, ref);
    std::string text;
    if (hostdata::IsPackedAccountingKind(r.Kind())) {
      text = "entry " + std::to_string(r.EntryNumber()) + "  changed by \"" + r.ChangedBy() + "\"  party: " +
             BankText(r.Party());
      text += KeysText([&](int k) { return hostdata::AccountingKey(r, k); }, 5);
    } else {
      text = "(no counterparty, " + std::to_string(data.last_read_length()) + " bytes)";
    }
    dumper.Record(ref, r.Kind(), status, text);
  });
  data.CloseBookkeepingFile();
}

// Shows the private bank-code records of the global fileblock; records of another kind show only
// their read length.
void DumpBankCodes(ClubDataSet& data, Dumper& dumper) {
  const hostdata::ClubFiles& f = data.files();
  if (!dumper.Open("private bank-code (global)", f.global_data, f.global_index,
                   [&] { return data.OpenGlobalFile(); })) {
    return;
  }
  dumper.Walk(data.global_file(), [&](std::int32_t ref) {
    hostdata::BankCodeRecord r;
    const ReadStatus status = data.ReadBankCode(r, ref);
    std::string text;
    if (r.Kind() == hostdata::bank_code_format::kBankCodeKind) {
      text = "bank code " + Quoted(r.BankCode()) + "  bank name \"" + r.BankName() + "\"  keys 1:" +
             Quoted(hostdata::BankCodeKey(r));
    } else {
      text = "(no bank code, " + std::to_string(data.last_read_length()) + " bytes)";
    }
    dumper.Record(ref, r.Kind(), status, text);
  });
  data.CloseGlobalFile();
}

// Returns 2 for more than one data directory, 1 when the directory is missing, the engine cannot
// start or any section had an error.
int RunHostDump(const HostDumpOptions& options) {
  platform::Env& env = *platform::Env::Default();
  const hostdata::InstallationCodes codes{Utf8ToCp1252(options.client_code), Utf8ToCp1252(options.branch_code)};
  std::vector<Text> switches;
  Text data_directory;
  for (const std::string& arg : options.args) {
    const Text cp = Utf8ToCp1252(arg);
    // A switch is recognised case-insensitively by its prefix: "qvp02D:\x" goes to switches, while
    // the first other argument, say "C:\PCCLB", becomes "C:\PCCLB\" with its backslash added.
    if (UpperText(cp.substr(0, hostdata::kOverrideSwitch.size())) == hostdata::kOverrideSwitch) {
      switches.push_back(cp);
    } else if (data_directory.empty()) {
      data_directory = AddBackslash(cp);
    } else {
      Print("error: more than one data directory given", stderr);
      return 2;
    }
  }
  hostdata::HostEnvironment host;
  // With an explicit data directory the switches go unused and the other host fields keep their
  // defaults.
  if (data_directory.empty()) {
    host = hostdata::ResolveHostEnvironment(env, switches, codes);
  } else {
    host.data_directory = data_directory;
  }
  // The existence test takes the path without its trailing backslash.
  if (!env.DirectoryExists(RemoveBackslash(host.data_directory))) {
    Print("error: the data directory does not exist: " + host.data_directory, stderr);
    return 1;
  }

  storage::Storage engine(env);
  if (!hostdata::OpenHostStorage(engine, host.network_mode)) {
    Print("error: the storage engine cannot be started", stderr);
    return 1;
  }
  int exit_code = 0;
  {
    ClubDataSet data(env, engine, host, codes);
    // Read-only is set before the club is selected, so no fileblock of the club is opened for
    // writing.
    data.SetReadOnly(true);
    data.SelectClub(Utf8ToCp1252(options.club));
    // The club number printed is the one the data set holds after SelectClub, not the raw
    // argument.
    Print("club " + data.files().club_number + " in " + host.data_directory);
    // The sections run in a fixed order, members, accounts, bookkeeping, bank codes, whatever the
    // order of the flags.
    const bool all = !options.members && !options.accounts && !options.bookkeeping && !options.bank_codes;
    Dumper dumper(data, env);
    if (all || options.members) DumpMembers(data, dumper);
    if (all || options.accounts) DumpAccounts(data, dumper);
    if (all || options.bookkeeping) DumpBookkeeping(data, dumper);
    if (all || options.bank_codes) DumpBankCodes(data, dumper);
    exit_code = dumper.exit_code();
  }
  hostdata::CloseHostStorage(engine);
  return exit_code;
}

// `host` requires exactly one subcommand, so `host` alone is rejected by the parser; the shared
// options outlive this function through the callback's copy.
void SetupHost(CLI::App& app, int& exit_code) {
  CLI::App* host = app.add_subcommand("host", "Look at PC-CLB's club data");
  host->require_subcommand(1);
  auto options = std::make_shared<HostDumpOptions>();
  CLI::App* dump = host->add_subcommand(
      "dump", "The records of a club as the conversion sees them, one line each; read-only");
  dump->add_option("args", options->args,
                   "PC-CLB's data directory; without it the environment is resolved as by `env` "
                   "(QVP02<path> overrides the data base directory)");
  dump->add_option("--club", options->club, "club number (up to six digits)")->required();
  dump->add_flag("--members", options->members, "members");
  dump->add_flag("--accounts", options->accounts, "the club's bank accounts (item fileblock)");
  dump->add_flag("--bookkeeping", options->bookkeeping, "bookkeeping records");
  dump->add_flag("--bank-codes", options->bank_codes, "the private bank-code database");
  dump->add_option("--client-code", options->client_code,
                   "client code of the installation prefix (up to 6 characters)");
  dump->add_option("--branch-code", options->branch_code,
                   "branch code of the installation prefix (up to 4 characters)");
  dump->callback([options, &exit_code] { exit_code = RunHostDump(*options); });
}

// Registers the command under the name "host" when the program starts.
const CommandRegistration kHostRegistration("host", SetupHost);

}  // namespace
}  // namespace zoz::console
