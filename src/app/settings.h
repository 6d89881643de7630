// The tool's own settings and the hint text.
//
// Settings file "ZOZAziror.ini" in the current directory at the moment of
// reading, Windows INI syntax, section [FUSION]:
//   ALT_NEU_LESEN  TextToInt of the value; its low byte is the import mode
//                  (1 on, 0 off; see Settings::ImportModeOn)
//   BANK_BLZ       bank code of the bank after the merger, first 8 characters
//   BANK_BIC       its BIC, first 11 characters; a value of exactly 8
//                  characters gets "XXX" appended
//   BANK_NAME      its name, first 30 characters
// A missing file, section or key gives the empty text (import mode off).
// Values are stored untrimmed; whoever compares them trims.
//
// Hint file "ZOZAzirorHinweis.txt" in the current directory: lines of
// Windows-1252 text shown unchanged in the upper text area.
#pragma once

#include <cstdint>

#include "app/line_sink.h"
#include "common/text.h"
#include "platform/env.h"

namespace zoz::app {

inline constexpr std::size_t kBankCodeLength = 8;
inline constexpr std::size_t kBankBicLength = 11;
inline constexpr std::size_t kBankNameLength = 30;
inline constexpr std::size_t kHeaderLength = 74;

struct Settings {
  // Low byte of ALT_NEU_LESEN as a number.
  std::uint8_t import_mode = 0;
  Text new_bank_code;  // at most 8 characters
  Text new_bank_bic;   // at most 11 characters
  Text new_bank_name;  // at most 30 characters

  // On when the stored byte is not 0: the value 1, and any other number
  // whose low byte is not 0. 0, an absent key and anything that is no
  // number give off.
  bool ImportModeOn() const { return import_mode != 0; }
};

// Reads the settings file of the current directory. Never fails: what is
// missing keeps its default.
Settings ReadSettings(platform::Env& env);

// Clears area and, when FileExists finds the hint file in the current
// directory, fills it with the file's lines and scrolls it to the first
// line. A missing or unreadable file leaves the area empty.
void ShowHintText(platform::Env& env, LineSink& area);

// "Umsetzen der Kontodaten nach der Ridedi der " followed by the new bank's
// name, cut to 74 characters.
Text HeaderText(const Settings& settings);

}  // namespace zoz::app
