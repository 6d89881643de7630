// Keeps the mapping database whole across an interrupted import: a copy of
// its files and a marker before the import's first write, the copy put back
// at the next open when the marker is still there (files, marker and order:
// recovery_format.h).
#pragma once

#include <string_view>

#include "common/text.h"
#include "platform/env.h"

namespace zoz::app {

struct ImportRecovery {
  enum class Outcome {
    kNothing,   // no marker: no import was interrupted
    kRestored,  // the database is back as it was before the import
    kRemoved,   // the database the import had created is gone again
    kFailed,    // the marker stays; nothing was changed (see line)
  };
  Outcome outcome = Outcome::kNothing;
  Text line;  // one log line (Windows-1252); empty for kNothing
};

// database_name: the mapping database's fileblock name (MappingDatabaseName).
// Whether an import of it was interrupted (its marker exists).
bool ImportInterrupted(platform::Env& env, std::string_view database_name);

// When the marker exists, puts the database files back from their copies
// (or removes those that did not exist before), then removes the marker and
// the copies. Refuses (kFailed, nothing changed) while a database file is
// open elsewhere, or when the marker is unreadable or a copy incomplete.
ImportRecovery RecoverInterruptedImport(platform::Env& env, std::string_view database_name);

// Before the import's first write (also before the database is created):
// copies the database's files that exist and flushes them, then writes the
// marker. false and *error (Windows-1252) when that failed; the marker is
// then not written.
bool BeginImportGuard(platform::Env& env, std::string_view database_name, Text* error);

// After the database was closed successfully: removes the marker, then the
// copies. false when the marker could not be removed (the next open then
// puts the old state back).
bool EndImportGuard(platform::Env& env, std::string_view database_name);

}  // namespace zoz::app
