/*
 * Checks the XOR scrambling of host data. ScrambleBuffer XORs each byte with a keystream chosen by
 * a seed, so scrambling twice restores the input. ScrambleRecord applies the stream of the
 * standard seed to a record, skipping its six-byte header. Scrambled copies a vector and scrambles
 * the copy, so results compare by value, and Pattern supplies reproducible input. The tests pin
 * the first stream bytes, the clamping of seeds and lengths, and which record bytes stay plain.
 */
#include "hostdata/scramble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace zoz::hostdata {
namespace {

// Fills n bytes from a fixed linear congruential sequence, taking bits 16 to 23 of each state, so
// every run sees the same varied data without a random source.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// Takes the vector by value, so the caller's vector stays unchanged and the scrambled copy is
// returned.
std::vector<std::uint8_t> Scrambled(std::vector<std::uint8_t> bytes, std::int32_t seed) {
  ScrambleBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), seed);
  return bytes;
}

// Stream bytes for seed 0 (seed base S = 1693027), worked out from the rule:
//   i  round(5i/3)  S + round      (S + round) * 446342370 + 1 mod 2^32  top byte
//   0   0           1693027        0x0F0FCD67                            0x0F
//   1   2           1693029        0x4445172B                            0x44
//   2   3           1693030        0x5EDFBC0D                            0x5E
//   3   5           1693032        0x941505D1                            0x94
//   4   7           1693034        0xC94A4F95                            0xC9
//   5   8           1693035        0xE3E4F477                            0xE3
//   6  10           1693037        0x191A3E3B                            0x19
//   7  12           1693039        0x4E4F87FF                            0x4E
// Scrambling zero bytes shows the stream itself.
TEST(ScrambleBuffer, FirstStreamBytesOfTheStandardSeed) {
  const std::vector<std::uint8_t> expected = {0x0F, 0x44, 0x5E, 0x94, 0xC9, 0xE3, 0x19, 0x4E};
  EXPECT_EQ(Scrambled(std::vector<std::uint8_t>(8, 0), 0), expected);
  // The same bytes XORed into a pattern.
  std::vector<std::uint8_t> bytes = {0xFF, 0x0F, 0x44, 0x00, 0x12, 0xE3, 0x19, 0x80};
  std::vector<std::uint8_t> want(8);
  for (std::size_t i = 0; i < 8; ++i) want[i] = bytes[i] ^ expected[i];
  EXPECT_EQ(Scrambled(bytes, 0), want);
}

TEST(ScrambleBuffer, TwiceRestoresAndEveryByteChanges) {
  const std::vector<std::uint8_t> plain = Pattern(70000);
  // For every listed seed, no stream byte in the first 70000 positions may be zero, because a zero
  // stream byte would leave that input byte unchanged. The seed -1 lies below the range and acts
  // like its lower bound.
  for (std::int32_t seed : {0, 100000, 1538260, 1693027, 2000000, -1}) {
    SCOPED_TRACE(seed);
    const std::vector<std::uint8_t> once = Scrambled(plain, seed);
    for (std::size_t i = 0; i < plain.size(); ++i) {
      ASSERT_NE(once[i], plain[i]) << "stream byte 0 at position " << i;
    }
    // XOR with the same stream undoes itself.
    EXPECT_EQ(Scrambled(once, seed), plain);
  }
}

TEST(ScrambleBuffer, SeedsOutsideTheRangeAreClamped) {
  const std::vector<std::uint8_t> plain = Pattern(500);
  struct Case {
    std::int32_t seed, same_as;
  };
  // Seeds below 100000 act as 100000 and seeds above 2000000 act as 2000000, the int32 extremes
  // included; 0 is the exception checked below.
  const Case cases[] = {
      {50000, 100000},
      {1, 100000},
      {99999, 100000},
      {-5, 100000},
      {std::numeric_limits<std::int32_t>::min(), 100000},
      {3000000, 2000000},
      {2000001, 2000000},
      {std::numeric_limits<std::int32_t>::max(), 2000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    EXPECT_EQ(Scrambled(plain, c.seed), Scrambled(plain, c.same_as));
  }
  // Inside the range every seed counts, and 0 is not the lower bound.
  EXPECT_NE(Scrambled(plain, 100000), Scrambled(plain, 100001));
  EXPECT_NE(Scrambled(plain, 1999999), Scrambled(plain, 2000000));
  EXPECT_NE(Scrambled(plain, 0), Scrambled(plain, 100000));
  // Seed 0 selects kStandardSeedBase rather than being clamped up to 100000.
  EXPECT_EQ(Scrambled(plain, 0), Scrambled(plain, kStandardSeedBase));
}

TEST(ScrambleBuffer, LengthOutsideTheRangeChangesNothing) {
  const std::vector<std::uint8_t> plain = Pattern(16);
  for (std::int64_t length : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-100000},
                              kMaxScrambleLength + 1, std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> bytes = plain;
    // Zero, negative and too-large lengths return without touching the buffer.
    ScrambleBuffer(bytes.data(), length, 0);
    EXPECT_EQ(bytes, plain);
  }
  // A length of 1 touches exactly one byte.
  std::vector<std::uint8_t> bytes = plain;
  ScrambleBuffer(bytes.data(), 1, 0);
  // 0x0F is stream byte 0 of seed 0 from the table above.
  EXPECT_EQ(bytes[0], plain[0] ^ 0x0F);
  EXPECT_TRUE(std::equal(bytes.begin() + 1, bytes.end(), plain.begin() + 1));
}

TEST(ScrambleRecord, HeaderStaysPlainAndStreamStartsAtTheKindByte) {
  const std::vector<std::uint8_t> plain = Pattern(300);
  for (std::int64_t length : {-3, 0, 1, 6}) {
    std::vector<std::uint8_t> bytes = plain;
    // Lengths up to 6 cover at most the header, so nothing is scrambled.
    ScrambleRecord(bytes.data(), length);
    EXPECT_EQ(bytes, plain) << length;
  }

  std::vector<std::uint8_t> bytes = plain;
  ScrambleRecord(bytes.data(), 7);
  std::vector<std::uint8_t> want = plain;
  want[6] ^= 0x0F;  // stream position 0 of the standard seed
  EXPECT_EQ(bytes, want);

  bytes = plain;
  ScrambleRecord(bytes.data(), 250);
  want = plain;
  // A 250-byte record scrambles bytes 6 to 249, which is 244 bytes, with seed 0's stream starting
  // at position 0.
  ScrambleBuffer(want.data() + 6, 244, 0);
  EXPECT_EQ(bytes, want);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 6, plain.begin()));
  EXPECT_TRUE(std::equal(bytes.begin() + 250, bytes.end(), plain.begin() + 250));
  // Scrambling the same record again restores it.
  ScrambleRecord(bytes.data(), 250);
  EXPECT_EQ(bytes, plain);
}

}  // namespace
}  // namespace zoz::hostdata
