// Network mode: the lock regions of the dialog file, the engine's byte-range
// lock bookkeeping, the retry timing and the search of a station number.
//
// ---- The protocol ----
//
// Several processes ("stations", on one machine or several) share a network
// fileblock's files. Each keeps key headers and index pages in memory, so
// each must learn what the others changed. They coordinate only through
// exclusive byte-range locks on the fileblock's dialog file and through the
// station table in that file (station_table_format.h: one slot of change
// bits per station, B bytes each, S stations).
//
// Lock regions of the dialog file (offset, length):
//
//   region                  range                        held
//   open guard              (3, 1)                       during the open
//   table lock              (3, (S + 1) * B)             LockFileBlock ...
//     (the fileblock lock)    all slots                    UnlockFileBlock
//   read lock of station s  (3 + s * B, B)               around one read and
//                                                          its refresh
//   station mark of s       (2147483647 - s, 1)          open ... close
//   activity probe          (2147418113, 65535)          a moment at open
//                             all station marks
//
// Timing: a lock that waits retries every 64 ms; a read lock gives up after
// 768 ms (at most 12 tries), the table lock and the open guard after 3072 ms
// (at most 48 tries); station marks, the activity probe and the lock of all
// other slots are tried once.
//
// Open: take the open guard; if the table is new or invalid, probe activity
// (any held mark: another station is active, 10360); pick a station number
// by locking a free mark, starting at a random r in 1 ... S and going r,
// r - 1, ..., 1, S, ..., r + 1 (none free: 10306); an invalid table is
// replayed as a save-mode log, then a new or recovered table is written
// (every other slot all ones, the own slot zero); release the open guard.
// Close releases the mark.
//
// Write: LockFileBlock takes the table lock, refreshes (the own slot names
// what to reread) and, in save mode, truncates the dialog file to serve as
// the log while the lock is held. UnlockFileBlock publishes: the changes are
// written back, every other station's slot gets the change bits ORed in
// (all ones in save mode; the table is rewritten in chunks and the first
// write puts the tag back), then the table lock is released.
//
// Read: every reading operation takes the station's own read lock (waiting
// while a writer holds the table lock), refreshes from its slot, reads, and
// releases the read lock.
//
// Invariants:
// - The table lock covers every slot, so it excludes every reader and every
//   other writer: while a station holds it, nobody else reads or changes the
//   headers, pages or the table. Readers lock only their own slot and never
//   block each other.
// - A station's cached header or page of structure i is stale only while
//   bit i (and bit NumKeys + 1) is set in its slot: every writer sets the
//   bits before it releases the table lock, and every reader reads its slot
//   under its read lock, before it touches the cache.
// - The open guard lies in slot 0 (no station's), inside the table lock:
//   opens never overlap a writer, and only one open at a time may probe
//   activity and (re)write the table.
// - Station marks lie in the activity probe's range (stations 1 ... 65534)
//   and are held from open to close: a probe that succeeds proves that no
//   other station has the fileblock open, so rewriting the table is safe.
// - A station that dies leaves its locks to the operating system, which
//   releases them; a table it left truncated or half written is invalid or
//   lacks bits, and the next station to refresh recovers it (replays the
//   dialog file as a log, rereads everything, rewrites the table).
//
// ---- Bookkeeping ----
//
// The engine counts the locks it holds per file handle, keyed by start
// offset: locking a range whose start is held already succeeds by counting
// up when the length is equal and fails when it differs; unlocking counts
// down and releases the operating-system lock at zero; closing a handle
// releases all its ranges. In single-user mode every lock and unlock
// succeeds at once without touching the files.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/env.h"

namespace zoz::storage::detail {

struct LockRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const LockRange&, const LockRange&) = default;
};

inline constexpr std::uint64_t kStationMarkBase = 2147483647;  // mark of s at base - s
inline constexpr LockRange kActivityProbe{2147418113, 65535};
static_assert(kActivityProbe.offset + kActivityProbe.length == kStationMarkBase + 1);

inline constexpr int kRetryDelayMs = 64;
inline constexpr int kReadLockLimitMs = 768;
inline constexpr int kTableLockLimitMs = 4 * kReadLockLimitMs;  // 3072
inline constexpr int kOpenGuardLimitMs = kTableLockLimitMs;

LockRange OpenGuardRange();
LockRange TableLockRange(int stations, int slot_bytes);
LockRange ReadLockRange(int station, int slot_bytes);
// REQUIRES: 0 <= station <= 65534.
LockRange StationMarkRange(int station);
// The slots of every station but `station` (1 ... S), as at most two
// ranges (slot 0 and the ones below the own slot, the ones above).
std::vector<LockRange> OtherSlotsRanges(int station, int stations, int slot_bytes);

enum class LockResult {
  kOk,
  kBusy,    // another handle holds an overlapping range (after the retries)
  kFailed,  // the platform refused otherwise, or the bookkeeping did
};

// The byte-range locks one engine holds, per file handle.
class LockTable {
 public:
  // real: network mode (the platform's locks); otherwise every call
  // succeeds without touching the file.
  void SetReal(bool real) { real_ = real; }
  bool real() const { return real_; }

  // One try. *os receives the platform's status of a refused lock.
  LockResult Lock(platform::File* file, LockRange range, platform::IoStatus* os = nullptr);
  // Tries until limit_ms is used up, sleeping kRetryDelayMs through env
  // between tries: after n failed tries, n * 64 ms count as waited.
  LockResult LockWaiting(platform::Env& env, platform::File* file, LockRange range, int limit_ms,
                         platform::IoStatus* os = nullptr);
  // Counts down; releases the platform's lock at zero. kFailed when the
  // range is not held (or the platform refuses).
  LockResult Unlock(platform::File* file, LockRange range, platform::IoStatus* os = nullptr);
  // Releases every range held on file (before it is closed), ignoring
  // failures.
  void ReleaseAll(platform::File* file);

  // The use count of the range starting at offset on file (0: not held).
  int UseCount(const platform::File* file, std::uint64_t offset) const;
  std::size_t HeldRanges(const platform::File* file) const;

 private:
  struct Held {
    const platform::File* file;
    std::uint64_t offset;
    std::uint64_t length;
    int uses;
  };
  std::vector<Held>::iterator Find(const platform::File* file, std::uint64_t offset);

  bool real_ = false;
  std::vector<Held> held_;
};

// Searches a station number in 1 ... stations by locking its mark (one try
// each), starting at `start` (1 ... stations) and going down, then around
// from the top. Returns the station taken, or 0 when every mark is held.
int TakeStationNumber(LockTable& locks, platform::File* file, int stations, int start);

}  // namespace zoz::storage::detail
