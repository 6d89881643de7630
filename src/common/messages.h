// Numbered message texts and the message box that shows them.
//
// The texts of the tool's message boxes live in a message file beside the
// tool (layout in message_file_format.h), addressed by number 0 to 1000.
// The file is built from the text file that ships with the tool; each of its
// lines is trimmed (TrimText) and classified by its upper-cased form:
//   "EOF"              ends the current entry: its record is written
//   "INDEX=" …         starts an entry; the number is the line's digits
//                      (every other character removed) read with TextToInt
//   "ART=" …           the entry's kind (the line's digits, low byte)
//   "DEF=" …           the entry's default button (the same)
//   any other line     a text line: the first is the title, the next 20 the
//                      message lines, further lines are ignored; an empty
//                      line is stored as one blank
//
// A message line may name placeholder n (1 to 9) as the five characters
// "/&n&\"; the caller fills the placeholders before showing the box.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/cp1252.h"
#include "common/message_box.h"
#include "common/text.h"
#include "platform/env.h"

namespace zoz {

// Files in the current directory (names compare case-insensitively).
inline constexpr std::string_view kMessageTextFile = "ZOZAziror.TXT"_cp;
inline constexpr std::string_view kMessageFile = "ZOZAziror.CLB"_cp;
inline constexpr std::string_view kTemplatesDateFile = "Vorlagen.dat"_cp;

inline constexpr int kPlaceholderCount = 9;
inline constexpr std::size_t kPlaceholderLength = 128;
// What ShowMessageNo returns when the text is missing.
inline constexpr int kMessageMissing = -1;

// Builds message_file from text_file: writes "Vorlagen.dat" with Today
// (errors ignored), deletes message_file, and when text_file can be opened
// creates message_file with its index and one record per entry. Errors are
// not reported: the result is a missing or shorter message file. Entries
// whose number lies outside 0 to 1000, or that have no "INDEX=" line, are
// written but cannot be shown.
void ConvertMessageText(platform::Env& env, std::string_view text_file,
                        std::string_view message_file);

// The open message file and the nine placeholders of one program run. The
// window creates one at start, opens the message file and keeps both until
// it closes.
class Messages {
 public:
  explicit Messages(platform::Env& env);
  ~Messages();
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;

  // Closes a message file that is open, then opens name read-only with
  // sharing allowed. True when that succeeded.
  bool OpenMessageFile(std::string_view name);
  // Closes the file; nothing to do when none is open.
  void CloseMessageFile();
  bool MessageFileOpen() const { return file_ != nullptr; }

  // For n from 1 to 9 stores TrimText(text) cut to 128 characters as
  // placeholder n; n = 1 first clears all nine; any other n is ignored.
  void SetPlaceholder(int n, std::string_view text);
  const Text& Placeholder(int n) const;

  // Beeps and shows message number in a box of owner: the title as caption,
  // line 1 and every non-empty line of 2 to 20 as text, placeholders
  // substituted in the lines. Returns the box's result (kBoxOk, kBoxYes,
  // kBoxNo). When no message file is open, the number lies outside 0 to
  // 1000, has no entry or its record is damaged, shows the box "Meldetext
  // nicht gefunden" naming the number instead and returns kMessageMissing
  // (-1) whatever the user pressed.
  int ShowMessageNo(MessageBoxView& owner, int number);

 private:
  platform::Env& env_;
  std::unique_ptr<platform::File> file_;
  std::array<Text, kPlaceholderCount> placeholders_;
};

}  // namespace zoz
