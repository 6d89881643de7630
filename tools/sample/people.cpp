/*
 * Draws a random German person for a sample member: surname, first name, street with house number,
 * and postcode with town, each taken from fixed tables of Windows-1252 text written with "_cp"
 * literals. RandomPerson consumes the caller's SampleRandom in one fixed order. The same generator
 * state therefore always yields the same person. Each town row keeps a postcode paired with its
 * town.
 */
#include "sample/people.h"

#include <array>
#include <string_view>

#include "common/cp1252.h"

namespace zoz::sample {
namespace {

constexpr std::array kSurnames = {
    "Müller"_cp,    "Schäfer"_cp,    "Schröder"_cp,  "Größmann"_cp,   "Köhler"_cp,
    "Jäger"_cp,     "Günther"_cp,    "Böhm"_cp,      "Krüger"_cp,     "Weiß"_cp,
    "Schmidt"_cp,   "Schneider"_cp,  "Fischer"_cp,   "Weber"_cp,      "Meyer"_cp,
    "Wagner"_cp,    "Becker"_cp,     "Schulz"_cp,    "Hoffmann"_cp,   "Koch"_cp,
    "Bauer"_cp,     "Richter"_cp,    "Klein"_cp,     "Wolf"_cp,       "Neumann"_cp,
    "Schwarz"_cp,   "Zimmermann"_cp, "Braun"_cp,     "Hofmann"_cp,    "Hartmann"_cp,
    "Lange"_cp,     "Schmitt"_cp,    "Werner"_cp,    "Krause"_cp,     "Lehmann"_cp,
    "Schmid"_cp,    "Maier"_cp,      "Köster"_cp,    "Hübner"_cp,     "Lührs"_cp,
    "Dürr"_cp,      "Gößwein"_cp,    "Bäumer"_cp,    "Mößner"_cp,     "Fuß"_cp,
    "Strauß"_cp,    "Nüßlein"_cp,    "Kühn"_cp,      "Sänger"_cp,     "Wöhrle"_cp,
};

constexpr std::array kFirstNames = {
    "Jörg"_cp,     "Jürgen"_cp,  "Günter"_cp,   "Björn"_cp,    "Sören"_cp,
    "Käthe"_cp,    "Jürgen"_cp,  "Bärbel"_cp,   "Dörte"_cp,    "Grete"_cp,
    "Anna"_cp,     "Maria"_cp,   "Ursula"_cp,   "Monika"_cp,   "Petra"_cp,
    "Sabine"_cp,   "Claudia"_cp, "Andrea"_cp,   "Stefanie"_cp, "Julia"_cp,
    "Peter"_cp,    "Michael"_cp, "Thomas"_cp,   "Andreas"_cp,  "Stefan"_cp,
    "Klaus"_cp,    "Wolfgang"_cp, "Frank"_cp,   "Markus"_cp,   "Matthias"_cp,
    "Hans-Jörg"_cp, "Lena"_cp,   "Zoë"_cp,      "René"_cp,     "André"_cp,
};

constexpr std::array kStreets = {
    "Hauptstraße"_cp,   "Schulstraße"_cp,  "Gartenstraße"_cp, "Bahnhofstraße"_cp,
    "Dorfstraße"_cp,    "Bergstraße"_cp,   "Birkenweg"_cp,    "Lindenstraße"_cp,
    "Kirchstraße"_cp,   "Waldstraße"_cp,   "Ringstraße"_cp,   "Mühlenweg"_cp,
    "Am Sportplatz"_cp, "Talstraße"_cp,    "Goethestraße"_cp, "Schillerstraße"_cp,
    "Brückenstraße"_cp, "Rosenweg"_cp,     "Am Bürgerpark"_cp, "Königsallee"_cp,
};

// The postcode is plain ASCII digits and is stored as written; only the town name goes through the
// "_cp" conversion.
struct Town {
  std::string_view postcode, name;
};
constexpr std::array kTowns = {
    Town{"71134", "Aidlingen"_cp},        Town{"72074", "Tübingen"_cp},
    Town{"70173", "Stuttgart"_cp},        Town{"71032", "Böblingen"_cp},
    Town{"72124", "Pliezhausen"_cp},      Town{"71083", "Herrenberg"_cp},
    Town{"72135", "Dettenhausen"_cp},     Town{"73728", "Esslingen am Neckar"_cp},
    Town{"71634", "Ludwigsburg"_cp},      Town{"72764", "Reutlingen"_cp},
    Town{"89073", "Ulm"_cp},              Town{"80331", "München"_cp},
    Town{"90402", "Nürnberg"_cp},         Town{"50667", "Köln"_cp},
    Town{"97070", "Würzburg"_cp},         Town{"79098", "Freiburg im Breisgau"_cp},
    Town{"66111", "Saarbrücken"_cp},      Town{"49074", "Osnabrück"_cp},
    Town{"24937", "Flensburg"_cp},        Town{"01067", "Dresden"_cp},
};

// Serves every table above. random.Below(items.size()) supplies the index, so each pick takes
// exactly one draw from the generator.
template <typename Array>
Text PickFrom(SampleRandom& random, const Array& items) {
  return Text(items[random.Below(items.size())]);
}

}  // namespace

// The draws happen in this order: surname, first name, street, house number, town. Reordering them
// changes the person every seed produces, and with it all files of a sample built from that seed.
Person RandomPerson(SampleRandom& random) {
  Person person;
  person.surname = PickFrom(random, kSurnames);
  person.first_name = PickFrom(random, kFirstNames);
  // The house number comes from random.Between(1, 120) and is joined with one space, giving
  // something like "Birkenweg 17".
  person.street = PickFrom(random, kStreets) + " " + std::to_string(random.Between(1, 120));
  // One draw selects the whole Town row, so the postcode and the town name always belong together.
  const Town& town = kTowns[random.Below(kTowns.size())];
  person.postcode = Text(town.postcode);
  person.town = Text(town.name);
  return person;
}

}  // namespace zoz::sample
