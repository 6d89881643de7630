// <windows.h> for code that also uses env.h.
//
// windows.h defines CreateFile, DeleteFile, GetCurrentDirectory,
// SetCurrentDirectory and MessageBox as macros for their A/W variants; they
// would rename the Env members and MessageBoxView::MessageBox. Include windows.h only through this
// header and call the W functions by their full names.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateFile
#undef DeleteFile
#undef GetCurrentDirectory
#undef SetCurrentDirectory
#undef MessageBox
