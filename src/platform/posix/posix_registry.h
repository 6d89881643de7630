// The registry on POSIX: a file in the registry editor's export format (see
// reg_file.h).
#pragma once

#include <string>

#include "platform/env.h"

namespace zoz::platform::posix {

// The registry file: $ZOZAZIROR_REGISTRY when set, else
// zozaziror/registry.reg under $XDG_CONFIG_HOME (or ~/.config). Native path.
std::string RegistryFilePath();

// A missing file reads as an empty registry.
bool ReadRegistryValue(const std::string& file, RegistryRoot root, const std::string& key,
                       const std::string& name, std::string* value);
// Re-reads the file, changes the value and replaces the file atomically: a
// temporary file in the same directory is written, flushed to the disk and
// renamed over the old one, so a crash leaves the old or the new file, never
// a half-written one. Writers of this process and of others are serialised
// by an exclusive flock on the directory. Creates missing directories.
bool WriteRegistryValue(const std::string& file, RegistryRoot root, const std::string& key,
                        const std::string& name, const std::string& value);

}  // namespace zoz::platform::posix
