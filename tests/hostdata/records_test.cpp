// Record layouts and key texts of PC-CLB's club fileblocks, byte for byte
// against hand-computed bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/cp1252.h"
#include "hostdata/accounting.h"
#include "hostdata/bank_codes.h"
#include "hostdata/bank_details.h"
#include "hostdata/club_account.h"
#include "hostdata/member.h"
#include "hostdata/scramble.h"

namespace zoz::hostdata {
namespace {

// Builds a string from byte values so expectations can contain zero bytes, which a string literal
// passed as const char* would stop at.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Copies n raw bytes starting at offset out of the record, for comparison with Bytes or literals.
std::string At(const HostRecord& r, std::size_t offset, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(r.data()) + offset, n);
}

TEST(BankDetails, FieldsSitAtTheirOffsetsAndOtherBytesAreCarried) {
  std::uint8_t block[BankDetails::kSize];
  // The fill pattern 0xA0 + i % 7 makes any byte that the setters do not touch recognisable
  // afterwards.
  for (std::size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<std::uint8_t>(0xA0 + i % 7);
  BankDetails details = BankDetails::FromBytes(block);
  details.SetBankCode("37040044");
  details.SetAccountNumber("532013000");
  details.SetBankName("Commerzbank K\xF6ln");
  details.SetBic("COBADEFFXXX");
  details.SetIban("DE89370400440532013000");
  std::uint8_t out[BankDetails::kSize];
  details.CopyTo(out);
  const std::string got(reinterpret_cast<const char*>(out), sizeof out);

  // Each field is a length byte followed by its capacity: bank code 8, account number 10, bank
  // name 27, BIC 11 and IBAN 35.
  EXPECT_EQ(got.substr(0, 9), "\x08" "37040044");
  // The eleven bytes are the length 9, the nine digits and one unused zero byte.
  EXPECT_EQ(got.substr(9, 11), std::string("\x09" "532013000") + '\0');
  EXPECT_EQ(got.substr(20, 1), "\x10");
  EXPECT_EQ(got.substr(21, 16), "Commerzbank K\xF6ln");
  EXPECT_EQ(got.substr(37, 11), std::string(11, '\0'));  // rest of the name field
  EXPECT_EQ(got.substr(64, 12), "\x0B" "COBADEFFXXX");
  EXPECT_EQ(got.substr(76, 23), "\x16" "DE89370400440532013000");
  EXPECT_EQ(got.substr(99, 13), std::string(13, '\0'));
  // Bytes 48 to 63 and 112 to 131 are not fields: carried as they were.
  for (std::size_t i : {48u, 55u, 63u, 112u, 115u, 116u, 131u}) {
    EXPECT_EQ(out[i], block[i]) << i;
  }
  EXPECT_EQ(details.Bic(), "COBADEFFXXX");
  EXPECT_EQ(details.Iban(), "DE89370400440532013000");
}

TEST(BankDetails, TextsAreCutToTheirCapacityOnBothSides) {
  BankDetails details;
  details.SetBankCode("123456789");
  // Nine digits are cut to the eight-character capacity of the bank code field.
  EXPECT_EQ(details.BankCode(), "12345678");
  // A stored length byte above the capacity reads only the field.
  details.data()[9] = 200;
  // The account number field holds 10 characters.
  EXPECT_EQ(details.AccountNumber().size(), 10u);
}

TEST(HostHeader, StampsOfBothVariants) {
  ClubAccountRecord item;
  item.SetKind(32);
  StampHeader(item);
  // The kind set before stamping stays at byte 6 in both variants.
  EXPECT_EQ(At(item, 0, 20), Bytes({0, 0, 0, 0, 99, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x48, 0x01, 0}));
  MemberRecord member;
  member.SetKind(1);
  StampMemberHeader(member);
  EXPECT_EQ(At(member, 0, 20), Bytes({0, 0, 0, 0, 99, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x48, 0x01}));
}

// Kind 1 is the member kind whose keys 1, 2, 4, 6 and 7 are filled.
MemberRecord Member() {
  MemberRecord m;
  m.SetKind(1);
  return m;
}

TEST(MemberKey, KeyTextsOfAMember) {
  MemberRecord m = Member();
  m.SetMemberNumber("42");
  m.SetName(" M\xFCller, J\xF6rg");
  m.SetBankCode("37040044");
  m.SetAccountNumber("12 345");
  m.SetKey4Number(" 7");
  m.SetKey7Number("123456789012");
  // The member number is right-aligned with zeros to ten digits after the kind byte.
  EXPECT_EQ(MemberKey(m, 1), "\x01" "0000000042");
  // The name is trimmed, upper-cased and transliterated, so ü becomes UE and ö becomes OE.
  EXPECT_EQ(MemberKey(m, 2), "\x01MUELLER, JOERG");
  EXPECT_EQ(MemberKey(m, 3), "");
  EXPECT_EQ(MemberKey(m, 4), "\x01" "0000000007");
  // LongToKey(37040044) = 82 35 2F AC; digits 0000120345 packed 4 bits each
  // ('0' = 6 ... '5' = 11).
  EXPECT_EQ(MemberKey(m, 6), Bytes({1, 0x82, 0x35, 0x2F, 0xAC, 0x66, 0x66, 0x78, 0x69, 0xAB}));
  // Trimmed, then cut to 10 characters from the left.
  EXPECT_EQ(MemberKey(m, 7), "\x01" "1234567890");
  EXPECT_EQ(MemberKey(m, 0), "");
  // Key numbers outside 1 to 7 give an empty key.
  EXPECT_EQ(MemberKey(m, 8), "");
}

TEST(MemberKey, BicAndIbanPackedSixBitsACharacter) {
  MemberRecord m = Member();
  // An empty BIC and IBAN still give the full 30 bytes after the kind, all zero.
  EXPECT_EQ(MemberKey(m, 5), "\x01" + std::string(30, '\0'));
  // 'A' = 33 = 100001 in the first six bits; 'D' = 36 = 100100 at bit 66.
  m.SetBic("A");
  m.SetIban("D");
  std::string want = "\x01" + std::string(30, '\0');
  want[1] = static_cast<char>(0x84);
  // Bit 66 is byte 8 plus two bits, so 'D' = 36 fills the low six bits of byte 8 of the packed
  // part. That byte sits at index 9 because of the kind byte in front.
  want[1 + 8] = 0x24;
  EXPECT_EQ(MemberKey(m, 5), want);
  EXPECT_EQ(MemberKey(m, 5).size(), 31u);
}

// A code with a blank inside or at its end is no number and packs as 0, that is 0x80 0 0 0.
TEST(MemberKey, BankCodesThatAreNoNumberGiveZero) {
  for (const char* code : {"", "3704004 ", "3704 044"}) {
    SCOPED_TRACE(code);
    MemberRecord m = Member();
    m.SetBankCode(code);
    EXPECT_EQ(MemberKey(m, 6).substr(1, 4), Bytes({0x80, 0, 0, 0}));
  }
}

// Kind 200 has its own key set. Keys 1 and 2 are empty. Key 3 is the sort bytes complemented, so
// it sorts descending. Key 4 is -1 with its top bit flipped, which lets negative numbers sort
// below zero. Key 5 is the name and second name joined with one blank and cut to 25 characters.
// Key 6 is the member number, and key 7 holds the sort bytes as they are.
TEST(MemberKey, KeysOfTheSecondKind) {
  MemberRecord m;
  m.SetKind(200);
  m.SetMemberNumber("42");
  m.SetName(" M\xFCller ");
  m.SetSecondName(" J\xF6rg Peter Karl-Heinz ");
  m.SetKind200Number(-1);
  m.SetSortValues(1, 0x01020304);
  EXPECT_EQ(MemberKey(m, 1), "");
  EXPECT_EQ(MemberKey(m, 2), "");
  // 1 gives 80 00 00 01 and 0x01020304 gives 81 02 03 04, each with its top bit set.
  const std::string sorts = Bytes({0x80, 0, 0, 1, 0x81, 2, 3, 4});
  std::string descending;
  for (char c : sorts) descending.push_back(static_cast<char>(255 - static_cast<unsigned char>(c)));
  EXPECT_EQ(MemberKey(m, 3), "\xC8" + descending);
  EXPECT_EQ(MemberKey(m, 4), Bytes({200, 0x7F, 0xFF, 0xFF, 0xFF}));
  // "Müller Jörg Peter Karl-Heinz": 25 characters of the transliteration.
  EXPECT_EQ(MemberKey(m, 5), "\xC8MUELLER JOERG PETER KARL-");
  EXPECT_EQ(MemberKey(m, 6), "\xC8" "0000000042");
  EXPECT_EQ(MemberKey(m, 7), "\xC8" + sorts);
  MemberRecord other;
  other.SetKind(5);
  other.SetMemberNumber("1");
  // A kind with no key set gives an empty text for every key.
  for (int k = 1; k <= 7; ++k) EXPECT_EQ(MemberKey(other, k), "") << k;
}

TEST(MemberKey, ScrambledRecordGivesTheSameKeysAndStaysScrambled) {
  MemberRecord m = Member();
  m.SetMemberNumber("42");
  m.SetBic("COBADEFFXXX");
  m.SetIban("DE89370400440532013000");
  MemberRecord scrambled = m;
  ScrambleRecord(scrambled.data(), static_cast<std::int64_t>(member_format::kMemberLength));
  scrambled.SetScrambled(true);
  const MemberRecord before = scrambled;
  // Keys are computed through the scrambling; the equality check below shows the scrambled record
  // itself is not changed.
  for (int k = 1; k <= 7; ++k) EXPECT_EQ(MemberKey(scrambled, k), MemberKey(m, k)) << k;
  EXPECT_TRUE(scrambled == before);
}

TEST(MemberRecord, StoredLengthsByKind) {
  EXPECT_EQ(MemberStoredLength(0), 45u);
  EXPECT_EQ(MemberStoredLength(1), 2237u);
  EXPECT_EQ(MemberStoredLength(200), 2237u);
  EXPECT_EQ(MemberStoredLength(2), 35u);
}

TEST(MemberReadFixes, StatusCodesUpgradeMarkAndClearedBytes) {
  const struct {
    int status, want;
  } cases[] = {{243, 1}, {251, 1}, {253, 1}, {254, 1}, {250, 250}, {252, 252}, {0, 0}, {255, 255}};
  for (const auto& c : cases) {
    MemberRecord m = Member();
    m.SetStatusCode(static_cast<std::uint8_t>(c.status));
    ApplyMemberReadFixes(m);
    EXPECT_EQ(m.StatusCode(), c.want) << c.status;
  }
  MemberRecord m = Member();
  // 0x55 is written over 2070 to 2737 to show exactly which bytes the fixes clear: 2075 to 2236,
  // with both neighbours kept.
  for (std::size_t i = 2070; i < 2738; ++i) m.data()[i] = 0x55;
  ApplyMemberReadFixes(m);
  EXPECT_EQ(m.data()[2074], 0x55);
  for (std::size_t i = 2075; i <= 2236; ++i) ASSERT_EQ(m.data()[i], 0) << i;
  EXPECT_EQ(m.data()[2237], 0x55);
  // A record without the mark gets mark 237 and option 1.
  EXPECT_EQ(m.UpgradeMark(), 237);
  EXPECT_EQ(m.UpgradeOption(), 1);

  MemberRecord up = Member();
  // A record whose byte 1945 already holds 237 keeps its option byte 1936.
  up.data()[1945] = 237;
  up.data()[1936] = 9;
  ApplyMemberReadFixes(up);
  EXPECT_EQ(up.UpgradeOption(), 9);

  MemberRecord second;
  second.SetKind(200);
  second.SetStatusCode(251);
  second.data()[2100] = 7;
  // Records of kind 200 are left entirely alone.
  ApplyMemberReadFixes(second);
  EXPECT_EQ(second.StatusCode(), 251);
  EXPECT_EQ(second.data()[2100], 7);
  EXPECT_EQ(second.UpgradeMark(), 0);
}

// Builds an item of the given kind whose bank details hold the given texts.
ClubAccountRecord Account(int kind, const char* code, const char* account, const char* bic = "",
                          const char* iban = "") {
  ClubAccountRecord r;
  r.SetKind(static_cast<std::uint8_t>(kind));
  BankDetails d;
  d.SetBankCode(code);
  d.SetAccountNumber(account);
  d.SetBic(bic);
  d.SetIban(iban);
  r.SetAccount(d);
  return r;
}

// A kind-2 key is the kind byte, four bytes for the bank code and eight for the account number: 1
// + 4 + 8 = 13.
TEST(ClubAccountKey, KindTwoByBankCodeAndAccountNumber) {
  // 532013000 = 0x1FB5DFC8, 64 bits big-endian.
  const std::string account = Bytes({0, 0, 0, 0, 0x1F, 0xB5, 0xDF, 0xC8});
  EXPECT_EQ(ClubAccountKey(Account(2, "37040044", "532013000")),
            Bytes({2, 0x82, 0x35, 0x2F, 0xAC}) + account);
  // Seven digits: " 3704004" reads as its number.
  EXPECT_EQ(ClubAccountKey(Account(2, "3704004", "532013000")),
            Bytes({2, 0x80, 0x38, 0x84, 0xC4}) + account);
  // A blank inside: no number.
  EXPECT_EQ(ClubAccountKey(Account(2, "370 0044", "532013000")), Bytes({2, 0x80, 0, 0, 0}) + account);
  EXPECT_EQ(ClubAccountKey(Account(2, "37040044", "532013000")).size(), 13u);
}

TEST(ClubAccountKey, KindThirtyTwoByBicAndIban) {
  // Kind 32 keys on the 30 packed bytes of BIC and IBAN; the bank code and account number play no
  // part.
  EXPECT_EQ(ClubAccountKey(Account(32, "", "")), "\x20" + std::string(30, '\0'));
  ClubAccountRecord a = Account(32, "37040044", "532013000", "A", "D");
  std::string want = "\x20" + std::string(30, '\0');
  want[1] = static_cast<char>(0x84);
  want[9] = 0x24;
  EXPECT_EQ(ClubAccountKey(a), want);
  // Same texts as key 5 of a member.
  MemberRecord m = Member();
  m.SetBic("COBADEFFXXX");
  m.SetIban("DE89370400440532013000");
  EXPECT_EQ(ClubAccountKey(Account(32, "", "", "COBADEFFXXX", "DE89370400440532013000")).substr(1),
            MemberKey(m, 5).substr(1));
  // Any other kind has no key.
  EXPECT_EQ(ClubAccountKey(Account(7, "37040044", "1")), "");
  EXPECT_EQ(ItemStoredLength(2), 167u);
  EXPECT_EQ(ItemStoredLength(32), 167u);
}

TEST(ClubAccountKey, ScrambledRecordGivesTheSameKey) {
  ClubAccountRecord a = Account(32, "37040044", "532013000", "COBADEFFXXX", "DE89370400440532013000");
  ClubAccountRecord s = a;
  // 167 is the stored length of items of kinds 2 and 32.
  ScrambleRecord(s.data(), 167);
  s.SetScrambled(true);
  EXPECT_EQ(ClubAccountKey(s), ClubAccountKey(a));
}

TEST(BankCodeKey, EightDigitsWithLeadingZeros) {
  BankCodeRecord r;
  r.SetKind(30);
  r.SetBankCode("3704004");
  // The bank code is right-aligned with zeros to eight characters.
  EXPECT_EQ(BankCodeKey(r), "\x1E" "03704004");
  r.SetBankCode("37040044");
  r.SetBankName(std::string(40, 'N'));
  EXPECT_EQ(BankCodeKey(r), "\x1E" "37040044");
  // A 40-character bank name is cut to 30.
  EXPECT_EQ(r.BankName().size(), 30u);
  EXPECT_EQ(At(r, 35, 9), "\x08" "37040044");
  EXPECT_EQ(At(r, 44, 1), "\x1E");
  EXPECT_EQ(GlobalStoredLength(30), 75u);
}

AccountingRecord Entry(int kind) {
  AccountingRecord r;
  r.SetKind(static_cast<std::uint8_t>(kind));
  return r;
}

TEST(AccountingKey, KeyTextsOfTheFiveKeys) {
  AccountingRecord r = Entry(6);
  // Key 1 is the entry number 7 with its top bit set.
  r.SetEntryNumber(7);
  r.SetKey2Name("  Gr\xF6\xDF" "e der Anlage");
  r.SetKey3Number(" 815 ");
  r.SetKey4Prefix(" A");
  r.SetKey4Number("12");
  r.SetKey5Text("  ab\xE4");
  EXPECT_EQ(AccountingKey(r, 1), Bytes({6, 0x80, 0, 0, 7}));
  // The name is trimmed, upper-cased, transliterated (ö to OE, ß to SS) and cut to 14 characters.
  EXPECT_EQ(AccountingKey(r, 2), "\x06GROESSE DER AN");
  EXPECT_EQ(AccountingKey(r, 3), "\x06" "0000000815");
  // The prefix keeps its blank as stored, and the number is right-aligned with zeros to five
  // digits.
  EXPECT_EQ(AccountingKey(r, 4), "\x06 A00012");
  // Only trailing case changes and transliteration apply here: the leading blanks stay and ä
  // becomes AE.
  EXPECT_EQ(AccountingKey(r, 5), "\x06  ABAE");
  EXPECT_EQ(AccountingKey(r, 6), "");
  // Offsets of the key fields.
  EXPECT_EQ(At(r, 35, 4), Bytes({7, 0, 0, 0}));
  EXPECT_EQ(At(r, 39, 6), "\x05 815 ");
  EXPECT_EQ(At(r, 187, 3), "\x02 A");
  EXPECT_EQ(At(r, 192, 3), "\x02" "12");
  // Converting the counterparty changes no key.
  BankDetails party;
  party.SetBic("COBADEFFXXX");
  AccountingRecord converted = r;
  converted.SetParty(party);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(AccountingKey(converted, k), AccountingKey(r, k)) << k;
  // The counterparty's bank details start at 540, so the BIC sits at 540 plus its offset 64.
  EXPECT_EQ(At(converted, 540 + 64, 12), "\x0B" "COBADEFFXXX");
}

TEST(AccountingKey, ScrambledRecordGivesTheSameKeys) {
  AccountingRecord r = Entry(9);
  r.SetEntryNumber(12);
  r.SetKey2Name("Name");
  r.SetKey5Text("Text");
  AccountingRecord s = r;
  ScrambleRecord(s.data(), 256);
  s.SetScrambled(true);
  const AccountingRecord before = s;
  // Each key of the scrambled copy matches the plain one, and the copy stays byte for byte as it
  // was.
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(AccountingKey(s, k), AccountingKey(r, k)) << k;
  EXPECT_TRUE(s == before);
  BankCodeRecord b;
  b.SetBankCode("50040000");
  BankCodeRecord sb = b;
  ScrambleRecord(sb.data(), 75);
  sb.SetScrambled(true);
  EXPECT_EQ(BankCodeKey(sb), BankCodeKey(b));
}

// Packing keeps only non-blank lines and moves the later ones up. Here that is the count byte, two
// lines of a length byte plus five characters each, then the four text bytes, so the packed length
// is 971 + 1 + 6 + 6 + 4 = 988.
TEST(AccountingTail, PackingDropsBlankLinesAndStoresTheFreeTextWithoutItsZero) {
  AccountingRecord r = Entry(8);
  r.SetLine(0, "first");
  r.SetLine(1, "   ");
  r.SetLine(2, "third");
  r.SetFreeText("note");
  EXPECT_EQ(PackAccountingTail(r), 971u + 1 + 6 + 6 + 4);
  // The free text's length is kept as a little-endian 16-bit value at 969.
  EXPECT_EQ(At(r, 969, 2), Bytes({4, 0}));
  EXPECT_EQ(At(r, 971, 17), "\x02\x05" "first\x05" "thirdnote");
  EXPECT_EQ(r.data()[988], 0);

  // Reading the packed record back: the former third line is the second.
  const std::size_t length = 971 + 1 + 6 + 6 + 4;
  ASSERT_EQ(UnpackAccountingTail(r, length), TailCheck::kOk);
  EXPECT_EQ(r.Line(0), "first");
  EXPECT_EQ(r.Line(1), "third");
  // Unpacking restores the fixed layout. Line slots beyond the packed count are empty.
  for (std::size_t j = 2; j < 10; ++j) EXPECT_EQ(r.Line(j), "") << j;
  EXPECT_EQ(r.FreeText(), "note");
  EXPECT_EQ(r.data()[1281 + 4], 0);
}

TEST(AccountingTail, EmptyAndFullRecords) {
  AccountingRecord empty = Entry(9);
  // An empty tail is just the count byte 0, which gives 972.
  EXPECT_EQ(PackAccountingTail(empty), 972u);
  EXPECT_EQ(empty.data()[971], 0);

  AccountingRecord full = Entry(6);
  for (std::size_t j = 0; j < 10; ++j) full.SetLine(j, std::string(30, static_cast<char>('a' + j)));
  const std::string text(512, 'x');
  full.SetFreeText(text);
  // Ten lines of a length byte plus 30 characters, plus 512 text bytes: 971 + 1 + 310 + 512 =
  // 1794, with the text starting at 1282.
  EXPECT_EQ(PackAccountingTail(full), 1794u);
  EXPECT_EQ(full.TextLength(), 512);
  EXPECT_EQ(At(full, 1282, 512), text);
  ASSERT_EQ(UnpackAccountingTail(full, 1794), TailCheck::kOk);
  EXPECT_EQ(full.FreeText(), text);
  EXPECT_EQ(full.Line(9), std::string(30, 'j'));
}

// UnpackAccountingTail checks the count, each line length, the text length and the record's end
// before it changes anything. Each refusal leaves the record exactly as it was.
TEST(AccountingTail, InconsistentTailsAreRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::string tail;
    int text_length;
    TailCheck want;
  };
  const Case cases[] = {
      {"no count byte", "", 0, TailCheck::kInconsistent},
      {"count above 10", std::string(1, '\x0B') + std::string(11, '\0'), 0, TailCheck::kInconsistent},
      {"line above 30", "\x01\x1F" + std::string(31, 'a'), 0, TailCheck::kInconsistent},
      {"line beyond the record", "\x01\x05" "abc", 0, TailCheck::kInconsistent},
      {"lines beyond the record", "\x02\x01" "a", 0, TailCheck::kInconsistent},
      {"text above 512", std::string(1, '\0') + std::string(513, 't'), 513, TailCheck::kInconsistent},
      {"text beyond the record", std::string(1, '\0') + "abc", 4, TailCheck::kInconsistent},
      {"bytes after the text", std::string(1, '\0') + "abcd", 3, TailCheck::kTrailing},
      {"exact", "\x01\x01" "aabc", 3, TailCheck::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountingRecord r = Entry(6);
    // The text length at 969 is set apart from the tail bytes, so a case can make the two
    // disagree.
    r.SetUint16At(969, static_cast<std::uint16_t>(c.text_length));
    // For "exact", 971 + 1 count byte + 2 line bytes + 3 text bytes = 977 ends right at the
    // record's length.
    const std::size_t length = 971 + c.tail.size();
    ASSERT_LE(length, r.size());
    std::copy(c.tail.begin(), c.tail.end(), r.data() + 971);
    const AccountingRecord before = r;
    EXPECT_EQ(UnpackAccountingTail(r, length), c.want);
    if (c.want != TailCheck::kOk) {
      EXPECT_TRUE(r == before);
    }
  }
}

}  // namespace
}  // namespace zoz::hostdata
