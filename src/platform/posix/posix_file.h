// An open file on POSIX: one open file description per handle, the share
// mode as a flock(2) lock on it, byte ranges as open-file-description locks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace zoz::platform::posix {

// Opens native_path (already resolved) and takes the share lock.
IoStatus OpenPosixFile(const std::string& native_path, Access access, Share share,
                       std::unique_ptr<File>* file);
// Creates or replaces native_path, exclusive: the share lock is taken before
// the file is truncated, so a file that another handle holds open is left
// untouched (kSharingViolation).
IoStatus CreatePosixFile(const std::string& native_path, std::unique_ptr<File>* file);

// Flushes the directory that holds native_path, making a new, renamed or
// deleted entry durable.
IoStatus SyncDirectoryOf(const std::string& native_path);

// Whether some handle holds native_path open (checked by trying an exclusive
// share lock on a fresh descriptor). Windows refuses to delete or rename an
// open file; DeleteFile and RenameFile do the same here.
bool FileHeldOpen(const std::string& native_path);

}  // namespace zoz::platform::posix
