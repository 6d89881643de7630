// The data file of a fileblock: header, record slots, deleted-record chain.
//
// All integers little-endian; LongInt = signed 32-bit.
//
// The file is an array of slots of RecLen bytes; slot n starts at byte
// n * RecLen. Slot 0 holds the data header, slots 1 ... NumRec hold records.
// A record reference (ref) is a slot number >= 1.
//
//   +--------+--------+--------+--------+--------+---+------------------+
//   |FirstFree NumFree | NumRec | RecLen |NumKeys |Use| zero (rest of 0) |  slot 0
//   +--------+--------+--------+--------+--------+---+------------------+
//   | record 1 (RecLen bytes)                                           |  slot 1
//   | ...                                                               |
//
// Data header (21 bytes at offset 0; the rest of slot 0 is zero at creation
// and otherwise unused):
//
//   offset width   field      meaning
//   0      LongInt FirstFree  first slot of the deleted-record chain, -1: empty
//   4      LongInt NumFree    number of slots in the chain
//   8      LongInt NumRec     highest slot ever allocated (live plus deleted)
//   12     LongInt RecLen     slot length in bytes, >= 21
//   16     LongInt NumKeys    number of keys 0 ... 20; only the low byte is read
//   20     byte    InUse      1 from the first change until flush or close
//
// Deleted-record chain: deleting slot s writes FirstFree into the first 4
// bytes of slot s (its other bytes keep their content), then FirstFree := s,
// NumFree += 1. Allocation takes FirstFree when it is not -1 (its link
// becomes the new FirstFree), otherwise appends slot NumRec + 1. The last
// link is -1; a link of 0 never occurs in a sound file.
//
// The same chain discipline serves the index pages of every key (see
// index_format.h), with page numbers for slots.
//
// Invariants of a sound file, which OpenFileBlock checks: RecLen >= 21,
// NumRec >= 0, NumFree >= 0, -1 <= FirstFree <= NumRec, FirstFree = -1
// exactly when NumFree = 0, FirstFree != 0.
#pragma once

#include <cstdint>

#include "storage/le_bytes.h"

namespace zoz::storage::format {

inline constexpr int kDataHeaderSize = 21;  // 5 LongInts + the InUse byte
inline constexpr int kDhFirstFree = 0;
inline constexpr int kDhNumFree = 4;
inline constexpr int kDhNumRec = 8;
inline constexpr int kDhRecLen = 12;
inline constexpr int kDhNumKeys = 16;
inline constexpr int kDhInUse = 20;

// A slot must hold the data header.
inline constexpr std::int32_t kMinRecLen = kDataHeaderSize;
inline constexpr int kMaxKeys = 20;

// End of a free chain (data slots and index pages alike).
inline constexpr std::int32_t kChainEnd = -1;
// A free slot's or page's link occupies its first 4 bytes.
inline constexpr int kFreeLinkSize = 4;

// Every file position the format can address fits a LongInt; positions are
// computed in 64 bits and a larger one is refused.
inline constexpr std::int64_t kMaxFilePosition = 2147483647;

struct DataHeader {
  std::int32_t first_free = kChainEnd;
  std::int32_t num_free = 0;
  std::int32_t num_rec = 0;
  std::int32_t rec_len = 0;
  std::int32_t num_keys = 0;
  std::uint8_t in_use = 0;
};

inline void EncodeDataHeader(const DataHeader& h, std::uint8_t* out /*[21]*/) {
  StoreI32(out + kDhFirstFree, h.first_free);
  StoreI32(out + kDhNumFree, h.num_free);
  StoreI32(out + kDhNumRec, h.num_rec);
  StoreI32(out + kDhRecLen, h.rec_len);
  StoreI32(out + kDhNumKeys, h.num_keys);
  out[kDhInUse] = h.in_use;
}

inline DataHeader DecodeDataHeader(const std::uint8_t* in /*[21]*/) {
  DataHeader h;
  h.first_free = LoadI32(in + kDhFirstFree);
  h.num_free = LoadI32(in + kDhNumFree);
  h.num_rec = LoadI32(in + kDhNumRec);
  h.rec_len = LoadI32(in + kDhRecLen);
  h.num_keys = in[kDhNumKeys];  // only the low byte counts
  h.in_use = in[kDhInUse];
  return h;
}

// Byte position of data slot s (64-bit; the caller refuses values above
// kMaxFilePosition).
inline std::int64_t SlotPosition(std::int32_t slot, std::int32_t rec_len) {
  return static_cast<std::int64_t>(slot) * rec_len;
}

}  // namespace zoz::storage::format
