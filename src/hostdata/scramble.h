// The exclusive-or scrambling with which PC-CLB stores its settings files and
// the records of its fileblocks; the mapping database and the password file
// use it too.
//
// Each byte is combined by exclusive-or with one byte of a pseudo-random
// stream. For stream position i (0 at the first scrambled byte) and seed
// base S:
//   state := S + round(5 * i / 3)            (never half-way; = (5i + 1) / 3)
//   state := state * 446342370 + 1           (modulo 2^32)
//   byte  := state >> 24, and 1 when that is 0
// Since no stream byte is 0, every scrambled byte changes, and scrambling
// twice with the same seed restores the original.
#pragma once

#include <cstdint>

namespace zoz::hostdata {

// The seed base of PC-CLB's records and settings files.
inline constexpr std::int32_t kStandardSeedBase = 1693027;
// Bounds of any other seed.
inline constexpr std::int32_t kMinSeed = 100000;
inline constexpr std::int32_t kMaxSeed = 2000000;
// Longest buffer that is scrambled at all.
inline constexpr std::int64_t kMaxScrambleLength = 1000000000;

// Scrambles, or equally unscrambles, length bytes of buffer in place, stream
// position 0 at the first byte. Seed 0 stands for kStandardSeedBase; any
// other seed is raised to kMinSeed or lowered to kMaxSeed. A length below 1
// or above kMaxScrambleLength leaves the buffer unchanged.
void ScrambleBuffer(void* buffer, std::int64_t length, std::int32_t seed);

// Offset of the first scrambled byte of a stored host record. Bytes 0 to 5
// (the header with the record's scrambled-state flag) stay plain; the record
// kind at offset 6 is scrambled.
inline constexpr std::int64_t kRecordScrambleOffset = 6;

// Scrambles (or unscrambles) bytes 6 .. length - 1 of a stored host record
// with the standard seed base, stream position 0 at offset 6. A length below
// 7 leaves the record unchanged.
void ScrambleRecord(void* record, std::int64_t length);

}  // namespace zoz::hostdata
