// What the front end handed over about the process (see SetCommandLineArgs
// and SetWindowProbe in env.h), for the native Env implementations.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"

namespace zoz::platform {

// The arguments stored by SetCommandLineArgs; *stored tells whether it was
// called at all (an empty list may have been handed over on purpose).
std::vector<std::string> StoredCommandLineArgs(bool* stored);
// The probe stored by SetWindowProbe, or nullptr.
WindowProbe StoredWindowProbe();

}  // namespace zoz::platform
