// The names of a club's files and of the installation-wide files in
// PC-CLB's data directory.
//
// Every name begins with the installation prefix P (InstallationPrefix,
// host_environment.h) and the six-digit club number C; the installation-wide
// files use the club number 000000. Names are relative to the data
// directory and cut to 35 characters.
#pragma once

#include <string_view>

#include "common/text.h"

namespace zoz::hostdata {

struct ClubFiles {
  Text club_number;        // six digits
  Text club_settings;      // P C "_Verein.CLB"
  Text member_data;        // P C "_Daten_Dat"
  Text member_index;       // P C "_Daten_Idx"
  Text item_data;          // P C "_Item_Dat"
  Text item_index;         // P C "_Item_Idx"
  Text bookkeeping_data;   // P C "_Fibu_Dat"
  Text bookkeeping_index;  // P C "_Fibu_Idx"
  Text global_data;        // P "000000_Global_Dat"
  Text global_index;       // P "000000_Global_Idx"
  Text change_file;        // P C "_Change.CLB"
  Text global_settings;    // P "000000_ASDaten.CLB"
  Text password_file;      // P "215793_DKLXowpu.QXA"
};

// A club number as the files name it: the first 10 characters, trimmed,
// right-aligned in 6 (cut to the first 6), blanks as zeros. "1" gives
// "000001", "1234567" gives "123456", "" gives "000000".
Text NormaliseClubNumber(std::string_view club_number);

// The file names of club club_number (normalised) under the installation
// prefix.
ClubFiles MakeClubFiles(std::string_view prefix, std::string_view club_number);

// The fileblock name the engine opens: data_directory + data_name, ";",
// data_directory + index_name (the engine adds the extensions).
Text FileBlockName(std::string_view data_directory, std::string_view data_name,
                   std::string_view index_name);

}  // namespace zoz::hostdata
