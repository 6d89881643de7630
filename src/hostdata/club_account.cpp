/*
 * Reads and writes the 132-byte bank block of an item record at offset 35 and builds key 1 of the
 * item fileblock, whose form depends on the kind: bank code and account number for kind 2, BIC and
 * IBAN for kind 32; other kinds get an empty key and a stored length of 0.
 */
#include "hostdata/club_account.h"

#include "common/text.h"
#include "hostdata/key_texts.h"

namespace zoz::hostdata {
namespace {

namespace fmt = club_account_format;

// Bytes unscrambled to build the key of a record held scrambled.
constexpr std::size_t kKeyBytes = 256;

storage::Key BigEndian64(std::int64_t value) {
  const auto u = static_cast<std::uint64_t>(value);
  storage::Key key(8, '\0');
  // Most significant byte first: 258 becomes the bytes 00 00 00 00 00 00 01 02.
  for (std::size_t i = 0; i < 8; ++i) key[i] = static_cast<char>(u >> (8 * (7 - i)));
  return key;
}

}  // namespace

BankDetails ClubAccountRecord::Account() const { return BankDetailsAt(fmt::kAccount); }
void ClubAccountRecord::SetAccount(const BankDetails& account) { SetBankDetailsAt(fmt::kAccount, account); }

std::size_t ItemStoredLength(std::uint8_t kind) {
  return kind == fmt::kAccountKind || kind == fmt::kIbanAccountKind ? fmt::kStoredLength : 0;
}

storage::Key ClubAccountKey(const ClubAccountRecord& record) {
  if (record.Scrambled()) return ClubAccountKey(UnscrambledCopy(record, kKeyBytes));
  const BankDetails account = record.Account();
  switch (record.Kind()) {
    case fmt::kAccountKind: {
      // The bank code is cut to 10 characters before it is trimmed and fitted to 8.
      const Text bank_code = FitText(TrimText(account.BankCode().substr(0, 10)), 8, 'R');
      const std::int64_t account_number = TextToInt(AccountDigits10(account.AccountNumber().substr(0, 10)));
      return storage::Key(1, static_cast<char>(fmt::kAccountKind)) +
             storage::LongToKey(static_cast<std::int32_t>(TextToInt(bank_code))) +
             BigEndian64(account_number);
    }
    case fmt::kIbanAccountKind:
      return storage::Key(1, static_cast<char>(fmt::kIbanAccountKind)) +
             PackedBicIbanKey(account.Bic(), account.Iban());
    default:
      return {};
  }
}

}  // namespace zoz::hostdata
