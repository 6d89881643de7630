// German names and addresses for sample members, Windows-1252.
#pragma once

#include "common/text.h"
#include "sample/sample_random.h"

namespace zoz::sample {

struct Person {
  Text surname, first_name;
  Text street;    // with house number
  Text postcode;  // five digits
  Text town;
};

Person RandomPerson(SampleRandom& random);

}  // namespace zoz::sample
