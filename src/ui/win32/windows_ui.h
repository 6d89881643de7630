// <windows.h> for the window's code: the platform's include, and the
// MessageBox macro removed, which would rename MainView::MessageBox. Call
// the W functions by their full names.
#pragma once

#include "platform/win32/windows_api.h"

#undef MessageBox
