/*
 * Maps each storage error code to a fixed English message for display to users or logs. Lookup is
 * a single switch over the err constants with no shared state, so it can be called at any time,
 * including before the engine is started or after it has failed.
 */
#include "storage/errors.h"

namespace zoz::storage {

// Returns a pointer to a string literal, which has static storage duration. The caller may keep it
// after the call and must not free or modify it. No buffer is filled per call, so concurrent
// callers share nothing mutable.
const char* StoreErrorText(std::int32_t code) {
  // Case labels must be distinct constant values, so no two err constants listed here can share a
  // value without a compile error. A new code needs its own case here, or it falls through to the
  // default text.
  switch (code) {
    case err::kNone: return "no error";
    case err::kPathNotFound: return "path not found";
    case err::kTooManyOpenFiles: return "too many open files";
    case err::kFileNotFound: return "file not found";
    case err::kBadFileHandle: return "invalid file handle";
    case err::kInvalidAccess: return "invalid access";
    // The limits written into messages here and below (8 buffers, record length 21, 20 keys, key
    // length 40) are plain text, not taken from any constant. A change to those limits must be
    // repeated in these strings.
    case err::kNoPageBuffers: return "fewer than 8 page buffers could be allocated";
    // These four texts tell the caller that a save-mode operation failed and its change was undone
    // through the log. The fileblock is then left as it was before the call rather than half
    // changed.
    case err::kAddRecordRolledBack: return "AddRecord failed in save mode; rolled back";
    case err::kDeleteRecordRolledBack: return "record deletion failed in save mode; rolled back";
    case err::kAddKeyRolledBack: return "AddKey failed in save mode; rolled back";
    case err::kDeleteKeyRolledBack: return "DeleteKey failed in save mode; rolled back";
    case err::kNotClosedProperly: return "index file cannot be opened, or the fileblock was not closed properly";
    case err::kRecLenTooSmall: return "record length below 21";
    case err::kNoMemoryDescriptors: return "no memory for the structure descriptors";
    case err::kNoMemoryVarRecBuffer: return "no memory for the variable-record buffer";
    case err::kTooManyKeys: return "more than 20 keys";
    case err::kBadKeyLength: return "key length 0 or above 40";
    case err::kStoredTooManyKeys: return "stored number of keys above 20";
    case err::kReadOnly: return "changing operation on a read-only fileblock";
    case err::kReadBeyondEnd: return "read returned fewer bytes than requested";
    case err::kWriteShort: return "write stored fewer bytes than requested";
    case err::kNotOpen: return "close of a fileblock that is not open";
    case err::kNoMemoryCreate: return "no memory for the fileblock descriptor";
    case err::kNoMemoryOpen: return "no memory at open";
    case err::kBadPageSize: return "stored page size does not fit the page capacity";
    case err::kBadStoredKeyLength: return "stored key length outside 1 ... 40";
    case err::kBadPageCapacity: return "stored page capacity impossible";
    case err::kKeyTooLong: return "key longer than the index's key length";
    case err::kPutRefZero: return "PutRecord with ref 0";
    case err::kRefOutOfRange: return "record reference outside 1 ... NumRec";
    case err::kIoError: return "other I/O error";
    case err::kFlushReopenRefused: return "flush failed and the network file may not be reopened";
    case err::kCloseFailed: return "close finished with an error";
    case err::kBadKeyNumber: return "key number outside 1 ... number of keys";
    case err::kFreeChainCorrupt: return "free chain corrupt";
    case err::kDamaged: return "index page or record chain damaged";
    case err::kRecordSize: return "record does not fit the buffer";
    case err::kLogReplayFailed: return "save-mode log could not be replayed";
    case err::kKeyNotFound: return "key not found";
    // This code accompanies a successful read: the record bytes are in the caller's buffer, but
    // another station holds the lock on its first 4 bytes.
    case err::kRecordLocked: return "record read, but its first 4 bytes are locked by another station";
    case err::kNoEntryAtOrAfter: return "no entry at or after the key";
    case err::kDeleteNotFound: return "entry to delete not found";
    case err::kKeyPresent: return "entry already present";
    case err::kEndOfIndex: return "end of index";
    case err::kNoPrevious: return "no previous entry";
    case err::kNoFreeStation: return "no free station number";
    case err::kBadLockMode: return "invalid lock mode";
    case err::kCloseUnlockFailed: return "close: releasing the fileblock lock failed";
    case err::kLockFailed: return "fileblock lock could not be obtained";
    case err::kUnlockFailed: return "fileblock lock could not be released";
    case err::kReadUnlockFailed: return "read lock could not be released";
    case err::kOpenGuardReleaseFailed: return "open guard lock could not be released";
    case err::kOpenGuardFailed: return "open guard lock could not be obtained, or I/O error opening a network fileblock";
    case err::kNoMemoryNetRecord: return "no memory for the network record";
    case err::kStationsActive: return "dialog file must be initialised but other stations are active";
    // Per engine_impl.h, the exit check substitutes this code for an I/O failure on a read-only or
    // network fileblock, so the caller sees this text instead of the plain I/O one.
    case err::kSharedIoError: return "I/O error on a read-only or network fileblock";
    case err::kNotLocked: return "change on a network fileblock without the fileblock lock";
    case err::kRefreshFailed: return "refresh before a read failed";
    case err::kReplayReadOnly: return "save-mode log cannot be replayed on a read-only fileblock";
    case err::kDialogNeedsRecovery: return "dialog file missing or in need of recovery on a read-only open";
    case err::kInvalidHandle: return "invalid fileblock handle";
    case err::kAlreadyStarted: return "engine already started";
    case err::kTooFewBuffersRequested: return "fewer than 8 page buffers requested";
    case err::kNotStarted: return "engine not started";
    // A code with no case label yields "unknown code" rather than null. Every path returns a
    // non-null literal, so the result can be printed without a check.
    default: return "unknown code";
  }
}

}  // namespace zoz::storage
