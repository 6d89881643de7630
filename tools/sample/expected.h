// What a conversion must do to the sample, computed on a road of its own:
// from the old-new lines as the import reads them, the settings as the tool
// reads them and the IBAN derivation, without the conversion's code, so
// that a test of the conversion compares two independent results.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "sample/old_new.h"
#include "sample/sample.h"

namespace zoz::sample {

// A bank connection: the five fields of a member, of a bookkeeping
// record's counterparty or of a club account, as stored.
struct Connection {
  Text bank_code, account, bank_name, bic, iban;
  friend bool operator==(const Connection&, const Connection&) = default;
};

// What the IBAN derivation answers for a bank code and account.
struct Derived {
  Text bank_code_out;  // as the derivation gives it (right-aligned in 8)
  Text bic;            // BicOut
  Text iban;           // empty when none was built
  std::uint64_t status = 0;
};
inline constexpr std::uint64_t kNoIban = 0x1;
inline constexpr std::uint64_t kUnknownBank = 0x8;
inline constexpr std::uint64_t kBadBic = 0x20;
inline constexpr std::uint64_t kInvalidAccount = 0x100;
inline constexpr std::uint64_t kAmbiguousAccount = 0x800;

class Derivation {
 public:
  virtual ~Derivation() = default;
  virtual Derived Derive(const Text& bank_code, const Text& account) = 0;
  // The bank directory's name of the bank (main entry, else secondary),
  // at most 30 characters; empty when unknown.
  virtual Text BankNameOf(const Text& bank_code) = 0;
};

// The settings as the tool stores them from ZOZAziror.ini.
struct MergerSettings {
  Text bank_code;  // first 8 characters
  Text bic;        // first 11; 8 characters get "XXX"
  Text name;       // first 30
  static MergerSettings FromIniValues(const Text& code, const Text& bic, const Text& name);
};

// The mapping database while one old-new file is imported line by line.
class MappingModel {
 public:
  // The import of one line: a valid line adds an entry or overwrites the
  // one its old connection finds; any other line is skipped.
  void Import(const Text& line);
  struct Entry {
    std::int32_t old_code = 0, new_code = 0;
    Text old_account, new_account, old_bic, new_bic, old_iban, new_iban;
  };
  const Entry* FindByIban(const Text& bic, const Text& iban) const;
  const Entry* FindByAccount(const Text& bank_code, const Text& account) const;

 private:
  std::vector<Entry> entries_;
  std::map<std::pair<std::int32_t, Text>, std::size_t> by_account_;
  std::map<Text, std::size_t> by_iban_;
};

enum class Family { kMember, kBookkeeping, kClubAccount };

// One bank connection through the conversion; true when the record must be
// written.
bool ConvertConnection(Family family, Connection& connection, const MappingModel& mapping,
                       const MergerSettings& settings, Derivation& derivation);

// The text key 1 of a kind-32 club account is built from, for comparing two
// accounts' keys.
Text ClubAccountKeyText(const Text& bic, const Text& iban);

// One club as the conversion finds it.
struct ClubAccountModel {
  Connection account;
  std::uint8_t kind = 32;  // 2 or 32
};
struct BookingModel {
  std::uint8_t kind = 6;
  std::int32_t entry_number = 0;
  Connection party;
};
struct MemberModel {
  Text number;  // ten digits of key 1
  Connection bank;
  Connection collection;  // the CollectionAccount block
};
struct ClubModel {
  Text number;  // six digits
  std::vector<MemberModel> members;          // kind 1 only, in key-1 order
  std::vector<BookingModel> bookings;        // kinds 6, 8, 9, in key-1 order
  std::vector<ClubAccountModel> accounts;    // kinds 2 and 32, as added
};

// The lines of EXPECTED.tsv for one club after importing one form.
void ExpectClub(const Text& form, const ClubModel& club, const MappingModel& mapping,
                const MergerSettings& settings, Derivation& derivation,
                std::vector<ExpectedRow>* rows);

// The header line of EXPECTED.tsv and one line of it, each with its LF.
std::string ExpectedHeaderLine();
std::string ExpectedLine(const ExpectedRow& row);

}  // namespace zoz::sample
