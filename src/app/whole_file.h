// Whole files through the Env: copied, read, written under a temporary name
// and renamed into place, or put back over a file held open. Used by the
// run's backup and by the recovery of interrupted imports and runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "platform/env.h"

namespace zoz::app {

// Copies a whole file: the target is created (replaced), written and
// flushed; a failed copy removes the target. false and *error on failure.
bool CopyWholeFile(platform::Env& env, const std::string& from, const std::string& to, std::uint64_t* size,
                   Text* error);

// The whole file (opened shared); false when it cannot be opened or read
// to its end.
bool ReadWholeFile(platform::Env& env, const std::string& path, std::string* bytes);

// Writes bytes to temporary (created or replaced), flushes, closes and
// renames it over path, so that path holds either its old or all the new
// bytes. On failure the temporary is removed and the failing status
// returned.
platform::IoStatus WriteFileAtomically(platform::Env& env, const std::string& path, const std::string& temporary,
                                       std::string_view bytes);

// Makes the open file hold exactly bytes: written from the start, cut to
// their length, flushed and closed (the handle is closed in any case).
platform::IoStatus PutWholeFile(platform::File& file, std::string_view bytes);

// Lines of tab-separated fields, ended by CR LF (the last line's end may
// be missing): the fields of each line.
std::vector<std::vector<Text>> TabLines(std::string_view text);
// The inverse: fields joined by tabs, each line ended by CR LF.
std::string JoinTabLines(const std::vector<std::vector<Text>>& lines);

// "<kind name> (<os error>)" of a failed status, for messages.
Text IoWhy(const platform::IoStatus& status);

}  // namespace zoz::app
