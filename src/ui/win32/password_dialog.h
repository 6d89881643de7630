// TPWForm, the password dialog: "Administrator-Kennwort", 326 x 165 pixels
// of client area at 96 dpi, centred over its owner. The entry field EPW
// takes at most 10 characters, shows them masked and turns every letter
// into its capital as it is typed (as UpperText does). OK (Enter) takes the
// text trimmed; Abbrechen (Esc) cancels.
#pragma once

#include "common/text.h"
#include "platform/win32/windows_api.h"

namespace zoz::win32ui {

inline constexpr wchar_t kPasswordDialogClass[] = L"TPWForm";
inline constexpr int kPasswordEntryId = 100;

// Shows the dialog modally over owner. On OK: true and the entered text
// (trimmed, at most 10 characters); on Cancel: false.
bool RunPasswordDialog(HINSTANCE instance, HWND owner, Text& entered);

}  // namespace zoz::win32ui
