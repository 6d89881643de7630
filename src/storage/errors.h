// The engine's status codes.
//
// Every public operation of the engine leaves a status pair behind: StoreOk
// (true when the operation succeeded) and StoreError, one of the codes below
// (0 for none). The codes up to 10455 are shared with PC-CLB's copy of the
// engine and keep their numbers and meanings; 10175 and 10176 are this
// engine's own (see their comments).
#pragma once

#include <cstdint>

namespace zoz::storage {

namespace err {

inline constexpr std::int32_t kNone = 0;

// ---- file I/O (the platform's failure kinds, see file_io.cpp) ----
inline constexpr std::int32_t kPathNotFound = 9900;       // path or network path not found
inline constexpr std::int32_t kTooManyOpenFiles = 9901;
inline constexpr std::int32_t kFileNotFound = 9903;
inline constexpr std::int32_t kBadFileHandle = 9904;      // invalid operating-system handle
inline constexpr std::int32_t kInvalidAccess = 9908;

// ---- engine ----
inline constexpr std::int32_t kNoPageBuffers = 10000;     // fewer than 8 page buffers allocated
inline constexpr std::int32_t kAddRecordRolledBack = 10001;   // save mode: AddRecord failed, rolled back
inline constexpr std::int32_t kDeleteRecordRolledBack = 10002;  // save mode: record deletion failed, rolled back
inline constexpr std::int32_t kAddKeyRolledBack = 10003;  // save mode: AddKey failed, rolled back
inline constexpr std::int32_t kDeleteKeyRolledBack = 10004;  // save mode: DeleteKey failed, rolled back
// The index file cannot be opened, the fileblock was not closed properly
// (InUse set), or a header read at open holds impossible values.
inline constexpr std::int32_t kNotClosedProperly = 10010;
inline constexpr std::int32_t kRecLenTooSmall = 10020;    // record length below 21
inline constexpr std::int32_t kNoMemoryDescriptors = 10030;
inline constexpr std::int32_t kNoMemoryVarRecBuffer = 10040;
inline constexpr std::int32_t kTooManyKeys = 10050;       // more than 20 keys at create
inline constexpr std::int32_t kBadKeyLength = 10055;      // key length 0 or above 40 at create
inline constexpr std::int32_t kStoredTooManyKeys = 10060; // stored number of keys above 20
inline constexpr std::int32_t kReadOnly = 10065;          // changing operation on a read-only fileblock
inline constexpr std::int32_t kReadBeyondEnd = 10070;     // fewer bytes read than requested
inline constexpr std::int32_t kWriteShort = 10075;        // fewer bytes written than requested (disk full)
inline constexpr std::int32_t kNotOpen = 10080;           // close of a fileblock that is not open
inline constexpr std::int32_t kNoMemoryCreate = 10090;
inline constexpr std::int32_t kNoMemoryOpen = 10100;
inline constexpr std::int32_t kBadPageSize = 10120;       // stored page size does not fit the capacity
inline constexpr std::int32_t kBadStoredKeyLength = 10121;  // stored key length outside 1 ... 40
inline constexpr std::int32_t kBadPageCapacity = 10122;   // stored page capacity above 62 (or 1: no split)
inline constexpr std::int32_t kKeyTooLong = 10125;        // key longer than the index's key length
inline constexpr std::int32_t kPutRefZero = 10130;        // PutRecord with ref 0
inline constexpr std::int32_t kRefOutOfRange = 10135;     // ref outside 1 ... NumRec
inline constexpr std::int32_t kIoError = 10140;           // other operating-system I/O error
inline constexpr std::int32_t kFlushReopenRefused = 10150;
inline constexpr std::int32_t kCloseFailed = 10160;
inline constexpr std::int32_t kBadKeyNumber = 10164;      // key number outside 1 ... NumKeys
inline constexpr std::int32_t kFreeChainCorrupt = 10170;
// This engine's own: an index page or a record chain holds impossible values
// (item count above the capacity, key length byte above the key length, a
// page number outside 1 ... NumPages, a tree deeper than 8 levels, a chain
// that repeats or leaves 1 ... NumRec, a section count that does not fit).
// The operation stops before it reads or writes out of bounds.
inline constexpr std::int32_t kDamaged = 10175;
// This engine's own: a record does not fit the caller's buffer (GetRecord,
// GetVariableRecord: what fits is delivered; AddRecord, PutRecord: the
// caller's buffer is shorter than the record length, nothing is written),
// or a variable record longer than 65520 bytes is to be written.
inline constexpr std::int32_t kRecordSize = 10176;
inline constexpr std::int32_t kLogReplayFailed = 10180;
inline constexpr std::int32_t kKeyNotFound = 10200;       // FindKey
inline constexpr std::int32_t kRecordLocked = 10205;      // read, but the first 4 bytes are locked
inline constexpr std::int32_t kNoEntryAtOrAfter = 10210;  // SearchKey
inline constexpr std::int32_t kDeleteNotFound = 10220;    // DeleteKey
inline constexpr std::int32_t kKeyPresent = 10230;        // AddKey: entry already present
inline constexpr std::int32_t kEndOfIndex = 10250;        // NextKey
inline constexpr std::int32_t kNoPrevious = 10260;        // previous at the start, FindKeyAndRef on an empty index
inline constexpr std::int32_t kNoFreeStation = 10306;
inline constexpr std::int32_t kBadLockMode = 10310;       // InitStorage: netMode neither 0 nor 2
inline constexpr std::int32_t kCloseUnlockFailed = 10322;
inline constexpr std::int32_t kLockFailed = 10330;
inline constexpr std::int32_t kUnlockFailed = 10340;
inline constexpr std::int32_t kReadUnlockFailed = 10341;
inline constexpr std::int32_t kOpenGuardReleaseFailed = 10342;
inline constexpr std::int32_t kOpenGuardFailed = 10355;   // also: I/O error opening a network fileblock
inline constexpr std::int32_t kNoMemoryNetRecord = 10356;
inline constexpr std::int32_t kStationsActive = 10360;
inline constexpr std::int32_t kSharedIoError = 10397;     // I/O error on a read-only or network fileblock
inline constexpr std::int32_t kNotLocked = 10398;         // change without the fileblock lock
inline constexpr std::int32_t kRefreshFailed = 10399;
inline constexpr std::int32_t kReplayReadOnly = 10430;
inline constexpr std::int32_t kDialogNeedsRecovery = 10440;  // dialog file missing or needs recovery, read-only open
inline constexpr std::int32_t kInvalidHandle = 10445;     // invalid fileblock handle
inline constexpr std::int32_t kAlreadyStarted = 10450;
inline constexpr std::int32_t kTooFewBuffersRequested = 10451;
inline constexpr std::int32_t kNotStarted = 10455;

}  // namespace err

// A short English description of a code for diagnostics ("unknown code" for
// codes not in the table). Never null.
const char* StoreErrorText(std::int32_t code);

}  // namespace zoz::storage
