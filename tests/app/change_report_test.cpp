// The list for spreadsheet programs: fields quoted only where a spreadsheet
// would misread them, Windows-1252 turned into UTF-8, and the words for
// what decided a change.
#include "app/change_report.h"

#include <gtest/gtest.h>

#include "common/cp1252.h"

namespace zoz::app {
namespace {

// Fields are quoted when they hold ';', '"', CR or LF, or start or end with a blank; inner quotes
// are doubled. The cp1252 'ü' comes out as the two UTF-8 bytes C3 BC. The empty field stays empty
// and unquoted.
TEST(CsvFieldTest, QuotesOnlyWhatASpreadsheetWouldMisread) {
  struct Case {
    std::string in;
    std::string out;
  } const cases[] = {
      {"", ""},
      {"60069378", "60069378"},
      {std::string("Volksbank am Württemberg"_cp), "Volksbank am W\xC3\xBCrttemberg"},
      {"Bank; Filiale", "\"Bank; Filiale\""},
      {"Die \"neue\" Bank", "\"Die \"\"neue\"\" Bank\""},
      {"zwei\r\nZeilen", "\"zwei\r\nZeilen\""},
      {" 0012", "\" 0012\""},
      {"0012 ", "\"0012 \""},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.in), c.out) << c.in;

  // The file's bytes start with the UTF-8 byte order mark, separate fields with ';' and end each
  // row with CR LF.
  CsvFile csv;
  csv.AddRow({"a", "b;c"});
  EXPECT_EQ(csv.bytes(), "\xEF\xBB\xBF" "a;\"b;c\"\r\n");
}

// The parts are joined with ", " in a fixed order: mapping match, derived IBAN with its status in
// hex, bank-name rule. A collection account alone gives just its own word.
TEST(BasisTextTest, NamesWhatDecidedTheChange) {
  ConnectionBasis by_iban;
  by_iban.mapping = MappingMatch::kByIban;
  ConnectionBasis derived;
  derived.mapping = MappingMatch::kByAccount;
  derived.iban_derived = true;
  derived.derive_status = 0x40200;
  derived.bank_name_rule = true;
  ConnectionBasis name_only;
  name_only.bank_name_rule = true;
  ConnectionBasis collection;
  collection.collection_account = true;
  EXPECT_EQ(BasisText(by_iban), "Zuordnung über IBAN"_cp);
  EXPECT_EQ(BasisText(derived), "Zuordnung über Konto, IBAN berechnet (Status 0x40200), Bankname-Regel"_cp);
  EXPECT_EQ(BasisText(name_only), "Bankname-Regel");
  EXPECT_EQ(BasisText(collection), "Einzugskonto");
}

}  // namespace
}  // namespace zoz::app
