// The in-memory descriptor of an open fileblock and the structure-level
// primitives shared by the data file and the keys: headers, slot allocation
// and release along the free chains, change marking.
//
// Structure k: 0 is the data file (slots of RecLen bytes at s * RecLen),
// k >= 1 is key k (pages at s * RowSize + HeaderPos(k) of the index file).
// Both keep a free chain of the same form (data_format.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "storage/data_format.h"
#include "storage/engine.h"
#include "storage/file_io.h"
#include "storage/index_format.h"
#include "storage/status.h"

namespace zoz::storage {

namespace detail {

inline constexpr std::uint32_t kValidMark = 0x11195851;

struct PathLevel {
  std::int32_t page = 0;
  std::int32_t index = 0;  // 0 ... ItemCount; 0 before item 1 (LeftChild)
};

// One structure: the data file (element 0) or a key.
struct StructDesc {
  std::int32_t num_entries = 0;  // keys: entries in the index
  std::int32_t first_free = format::kChainEnd;
  std::int32_t num_free = 0;
  std::int32_t num_rec = 0;      // data: NumRec; keys: NumPages
  std::int32_t section_len = 0;  // data: RecLen; keys: PageSize
  std::int32_t root = 0;
  std::uint16_t max_items = format::kMaxItems;
  std::uint8_t allow_dups = 0;   // as stored; non-zero: duplicates allowed
  bool header_dirty = false;
  bool reused_free = false;      // the last allocation came from the free chain
  bool no_reuse = false;         // save mode: allocate by appending only (save_log.h)
  // Keys: the remembered position (see key_index.h).
  bool pos_valid = false;
  std::uint8_t key_len = 0;
  std::int32_t header_pos = 0;
  int depth = 0;
  std::array<PathLevel, format::kMaxDepth> path{};
};

// The slot and chain figures of a header as read from disk or from a log,
// into the descriptor (for a key also its root and entry count; its
// remembered position becomes stale).
inline void TakeHeaderFigures(StructDesc& d, const format::DataHeader& h) {
  d.first_free = h.first_free;
  d.num_free = h.num_free;
  d.num_rec = h.num_rec;
}
inline void TakeHeaderFigures(StructDesc& d, const format::KeyHeader& h) {
  d.first_free = h.first_free;
  d.num_free = h.num_free;
  d.num_rec = h.num_pages;
  d.root = h.root;
  d.num_entries = h.num_entries;
  d.pos_valid = false;
}

// State of a network fileblock (net_locks.h), created at its open.
struct NetworkRecord {
  bool locked = false;              // this station holds the table lock
  bool temp_read_lock = false;      // the running operation took a read lock
  bool no_locks = false;            // opened NoLocks: takes no locks at all
  bool refresh_incomplete = false;  // the last refresh failed half-way
  bool shared = false;              // network mode: real locks, shared files
  bool open_guard = false;          // the open guard is held (during the open)
  int slot_bytes = 0;               // B
  int stations = 0;                 // S
  int station = 0;                  // own number; 0 for NoLocks and single-user
  std::int64_t table_bytes = 0;     // (S + 1) * B
  // Headers written since the table lock was taken (element k: structure k).
  std::array<bool, kMaxKeys + 1> written{};
};

}  // namespace detail

struct FileBlock {
  std::uint32_t mark = 0;
  detail::FileRec data, index, dialog;
  std::uint8_t num_keys = 0;
  std::int32_t row_size = 0;  // index file row length
  std::int32_t rows = 0;      // index file rows beyond row 0
  std::array<detail::StructDesc, kMaxKeys + 1> sd{};
  bool dirty = false;         // changed since the last write-back
  bool read_only = false;
  bool save_mode = false;
  bool no_locks = false;
  bool net = false;
  std::unique_ptr<detail::NetworkRecord> network;  // null unless opened for network use
  RecordHook hook = nullptr;
  std::uint32_t user_word = 0;
  bool default_hook = true;
  // Outside save and network mode: a change failed half-way, so the files
  // may not fit together. Flush and close then leave InUse set (the
  // fileblock must be put back or rebuilt) instead of declaring it sound.
  bool broken = false;
  // The failure of the last change left everything as before (an append
  // that gave its slot back): it does not break the fileblock.
  bool clean_failure = false;

  detail::StructDesc& data_desc() { return sd[0]; }
  std::int32_t rec_len() const { return sd[0].section_len; }
};

namespace detail {

// Byte position of slot s of structure k (64-bit; FileIo refuses positions
// beyond the format's range).
inline std::int64_t SlotPosition(const FileBlock& fb, int k, std::int32_t slot) {
  if (k == 0) return format::SlotPosition(slot, fb.sd[0].section_len);
  return static_cast<std::int64_t>(slot) * fb.row_size + fb.sd[k].header_pos;
}

inline FileRec& StructFile(FileBlock& fb, int k) { return k == 0 ? fb.data : fb.index; }

// The data header as kept in memory, with the given InUse byte.
format::DataHeader DataHeaderOf(const FileBlock& fb, std::uint8_t in_use);
format::KeyHeader KeyHeaderOf(const StructDesc& sd);

Status WriteDataHeader(FileIo& io, FileBlock& fb, std::uint8_t in_use);
Status WriteKeyHeader(FileIo& io, FileBlock& fb, int k);
Status WriteDirtyKeyHeaders(FileIo& io, FileBlock& fb);

// The first add or delete of a record or key since the last write-back:
// sets Dirty and writes InUse = 1 at once, forced to disk (not in save mode;
// not forced for network fileblocks of several stations).
Status MarkChanged(FileIo& io, FileBlock& fb);

// Takes a slot of structure k: the head of the free chain when there is one
// (its link checked: 10170 without any change when it is 0, beyond NumRec,
// below -1, or ends the chain before NumFree slots were taken or continues
// it after), else NumRec + 1 (for a key the index file grows by a row of
// zeros when needed).
Status AllocateSlot(FileIo& io, FileBlock& fb, int k, std::int32_t* slot);
// Gives back the slot that AllocateSlot just took from structure k when the
// slot could not be written: the structure's figures become those of
// `before` (the descriptor as it was just before that allocation) again, so
// that no header ever counts a slot that was never written. A slot of the
// free chain goes back to the chain's head with its link written again,
// since the failed write may have reached it; should that write fail too,
// the slot stays off the chain and is never handed out again (harmless: no
// key refers to it). Either way the fileblock stays sound.
void GiveBackSlot(FileIo& io, FileBlock& fb, int k, std::int32_t slot, const StructDesc& before);
// Puts slot on the head of structure k's free chain (its first 4 bytes
// receive the old head).
Status ReleaseSlot(FileIo& io, FileBlock& fb, int k, std::int32_t slot);

}  // namespace detail
}  // namespace zoz::storage
