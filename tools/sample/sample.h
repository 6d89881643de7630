// Sample PC-CLB installations built from real bank data.
//
// BuildSample writes into one directory everything a conversion needs and
// everything its result can be compared with: PC-CLB's registry values, its
// application-data directory with the bank and SEPA directories, its data
// directory with clubs, the tool's settings and hint files, the bank's
// old-new files and the list of the changes a conversion must make. The
// same seed gives the same files, byte for byte, apart from the time stamp
// of the global settings (the time of the build).
//
// Layout of DIR (names relative to DIR, the separator of the platform):
//
//   Programm/pc-clb.exe       stand-in program file (ProgPath)
//   Daten/                    PC-CLB's data directory (prefix 000000_0000_):
//     000000_0000_000000_ASDaten.CLB       global settings, scrambled
//     000000_0000_215793_DKLXowpu.QXA      password file (ADMIN, kind 1)
//     000000_0000_000000_Global_Dat/_Idx   private bank codes (kind 30), the
//                                          new bank's code among them under
//                                          a stale name (a conversion
//                                          updates it)
//     000000_0000_000000_CLBLogin.CLB
//     per club C (000001, 000002, ...): _Verein.CLB, _Change.CLB,
//       _Daten_Dat/_Idx (members), _Item_Dat/_Idx (club accounts and
//       other items), _Fibu_Dat/_Idx (bookkeeping), and the files the
//       tool never opens (_Foto_Dat/_Idx, _InfoPost.CLB, _SortSel1.CLB,
//       _Sort1.CLB, _Sort2.CLB, _Ausgesch.CLB, _KeyConvert.CLB)
//   AppData/BLZ.DAT, BLZ.IDX  bank directory
//   AppData/Sepa.dat, .idx    SEPA directory (IBAN rule records)
//   DTA/ Vorlagen/ Save/ Temp/ OnlCopy/ OnlLoad/ Mails/ BackGround/ BackUp/
//   ZOZAziror.ini             [FUSION] BANK_BLZ, BANK_BIC, BANK_NAME,
//                             ALT_NEU_LESEN=1
//   ZOZAzirorHinweis.txt      hint text
//   AltNeu_kurz.txt           old-new file, 40 columns a line
//   AltNeu_lang.txt           old-new file, 130 columns a line; both with a
//                             header line and, for one connection in 29, a
//                             damaged line only (that connection stays)
//   EXPECTED.tsv              the changes a conversion must make (below)
//
// Registry (through the Env: the real registry on Windows, the .reg file
// of the Env on POSIX):
//   local machine, installation key: "ProgPath" = DIR/Programm,
//     "DataPath" = DIR
//   current user, "Software\PC-CLB": "Version_Nummer" = "32800", "Netz"
//     ("1" in network mode, else "0"), "DataPath" = DIR/Daten and the other
//     standard directories (DTAPath, VorlagenPath, ...) = DIR/<name>
// so that the resolution finds DataDirectory DIR/Daten/ and the
// application-data directory DIR/AppData/.
//
// EXPECTED.tsv: Windows-1252 text, lines ended by LF, one header line
//
//   form club file kind key bank_code account bank_name bic iban field
//
// (separated by tabs), then one line per record that the conversion must
// write, for each of the two old-new files:
//   form       "short" after importing AltNeu_kurz.txt, "long" after
//              importing AltNeu_lang.txt (each form's lines describe a
//              conversion of the untouched sample after that one import)
//   club       the six-digit club number
//   file       "Daten" (member fileblock), "Fibu" (bookkeeping fileblock) or
//              "Item" (item fileblock)
//   kind       the record kind afterwards: 1 (member), 6, 8, 9
//              (bookkeeping), 32 (club account)
//   key        how to find the record afterwards: a member's number as the
//              ten digits of its key 1; a bookkeeping record's entry number
//              in decimal; a club account's BIC and IBAN, trimmed, joined
//              by "/" (its key 1 is built from them)
//   bank_code, account, bank_name, bic, iban
//              the record's bank connection afterwards, trimmed (a member's
//              BankCode, AccountNumber, BankName, Bic, Iban; the Party of a
//              bookkeeping record; the Account of a club account), or the
//              member's collection account when field is "collection"
//   field      which bank connection of the record the line states: "bank"
//              (the record's own, as above) or "collection" (file "Daten"
//              only: the member's CollectionAccount block, which names a
//              kind-32 club account by its BIC and IBAN; it changes when
//              the club's kind-2 account with that BIC and IBAN changes, and
//              then holds that account's new bank code, account, bank name,
//              BIC and IBAN, its other bytes kept)
// Lines are ordered by form, club, file, then as the conversion visits the
// records; a member's "collection" line follows its "bank" line, when it
// has one. A member is written once, whether one or both of its lines
// name it. Records that the conversion leaves alone have no line. Files
// of ten fields a line (no field column) are read as field "bank".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/env.h"

namespace zoz::sample {

struct SampleOptions {
  // The directory to fill (Windows-1252 path); created when missing.
  Text directory;
  int clubs = 3;
  int members = 40;   // per club
  int bookings = 30;  // bookkeeping records of kinds 6, 8 and 9 per club
  // The merger: bank codes (8 digits) of the banks that merge into
  // merge_into. Both empty: a merger of real banks chosen by the library.
  std::vector<Text> merge_from;
  Text merge_into;
  std::uint64_t seed = 1;
  // PC-CLB's administrator password (the ADMIN entry); at most 71
  // characters. The tool's password dialog takes at most 10 capitals.
  Text password = "GEHEIM";
  bool network_mode = false;  // global settings and fileblocks in network mode
  bool save_mode = false;     // global settings' save-mode byte, fileblocks
                              // written with the save log
  // Refill a directory that already holds files.
  bool force = false;
  // Where blz_20230904.txt and sepa_rules.tsv lie.
  Text bank_data_directory;
};

// The directory the build found the bank data in; empty when it found none.
Text DefaultBankDataDirectory();

struct SampleReport {
  bool ok = false;
  Text error;  // why not, when !ok (Windows-1252)

  Text data_directory;      // DIR/Daten/ as the resolution will find it
  Text app_data_directory;  // DIR/AppData/
  Text new_bank_code, new_bank_bic, new_bank_name;
  std::vector<Text> merging_bank_codes;
  int clubs = 0;
  std::int64_t members = 0;
  std::int64_t bookkeeping_records = 0;
  std::int64_t club_accounts = 0;
  std::int64_t short_lines = 0;  // lines of each old-new file, invalid included
  std::int64_t long_lines = 0;
  std::int64_t expected_short = 0;  // lines of EXPECTED.tsv per form
  std::int64_t expected_long = 0;
};

// Builds the sample installation in options.directory. Refuses (ok false,
// nothing written) a directory that holds any file or directory unless
// options.force is set, options that make no sense (clubs outside 1 ...
// 999999, members or bookings below 0, a merger bank code that is not in
// the bank data or is named twice), and missing bank data. With force, the
// files of the sample are replaced; other files in the directory stay.
// Writes registry values through env.
SampleReport BuildSample(platform::Env& env, const SampleOptions& options);

// One line of EXPECTED.tsv.
struct ExpectedRow {
  Text form, club, file;
  int kind = 0;
  Text key, bank_code, account, bank_name, bic, iban;
  Text field = "bank";  // "bank" or "collection"
};

// Reads EXPECTED.tsv (path in Windows-1252) into rows, without its header
// line; false when the file cannot be read or a line has neither ten nor
// eleven fields (ten: field "bank").
bool ReadExpectedFile(platform::Env& env, const Text& path, std::vector<ExpectedRow>* rows);

}  // namespace zoz::sample
