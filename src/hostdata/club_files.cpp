/*
 * Derives the names of a club's files from an installation prefix and the normalised club number,
 * and joins a data name and an index name into one fileblock name for the engine. Per-club names
 * embed the club number, while the global and settings names use the fixed kWideClub part, so
 * every club shares them.
 */
#include "hostdata/club_files.h"

#include "common/cp1252.h"

namespace zoz::hostdata {
namespace {

constexpr std::size_t kNameLength = 35;
constexpr std::string_view kWideClub = "000000"_cp;

Text Name(std::string_view prefix, std::string_view club, std::string_view suffix) {
  Text name(prefix);
  name.append(club);
  name.append(suffix);
  // The cut is applied to the whole name, so a long prefix shortens the suffix.
  if (name.size() > kNameLength) name.resize(kNameLength);
  return name;
}

}  // namespace

Text NormaliseClubNumber(std::string_view club_number) {
  // Only the first 10 characters count. They are trimmed, fitted to 6 characters ('R'), and blanks
  // become zeros.
  return BlanksToZeros(FitText(TrimText(club_number.substr(0, 10)), 6, 'R'));
}

ClubFiles MakeClubFiles(std::string_view prefix, std::string_view club_number) {
  ClubFiles f;
  f.club_number = NormaliseClubNumber(club_number);
  const Text& c = f.club_number;
  f.club_settings = Name(prefix, c, "_Verein.CLB"_cp);
  f.member_data = Name(prefix, c, "_Daten_Dat"_cp);
  f.member_index = Name(prefix, c, "_Daten_Idx"_cp);
  f.item_data = Name(prefix, c, "_Item_Dat"_cp);
  f.item_index = Name(prefix, c, "_Item_Idx"_cp);
  f.bookkeeping_data = Name(prefix, c, "_Fibu_Dat"_cp);
  f.bookkeeping_index = Name(prefix, c, "_Fibu_Idx"_cp);
  f.global_data = Name(prefix, kWideClub, "_Global_Dat"_cp);
  f.global_index = Name(prefix, kWideClub, "_Global_Idx"_cp);
  f.change_file = Name(prefix, c, "_Change.CLB"_cp);
  f.global_settings = Name(prefix, kWideClub, "_ASDaten.CLB"_cp);
  f.password_file = Name(prefix, "215793"_cp, "_DKLXowpu.QXA"_cp);
  return f;
}

Text FileBlockName(std::string_view data_directory, std::string_view data_name,
                   std::string_view index_name) {
  Text name(data_directory);
  name.append(data_name);
  // The directory is joined without a separator, so data_directory must end in one. The ';'
  // separates the data path from the index path.
  name.push_back(';');
  name.append(data_directory);
  name.append(index_name);
  return name;
}

}  // namespace zoz::hostdata
