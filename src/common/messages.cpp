// Numbered message texts: building the message file and showing a message.
#include "common/messages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/message_file_format.h"
#include "common/system.h"
#include "common/text_lines.h"

namespace zoz {
namespace {

namespace fmt = message_file_format;

// Stores the low byte first, so 0x01020304 becomes the bytes 04 03 02 01; GetInt32 reads the same
// order back.
void PutInt32(std::uint8_t* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutUint16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
std::int32_t GetInt32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  // Starts at p[3] and shifts each lower byte in, so the result inverts PutInt32.
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int32_t>(v);
}
std::uint16_t GetUint16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's size, so a text shorter than the prefix never matches.
  return text.substr(0, prefix.size()) == prefix;
}

// The line's digits, every other character removed, as a number.
std::int64_t DigitsOf(std::string_view line) {
  // "INDEX= 1a2" keeps "12" and gives 12; a line without digits gives the empty text, which
  // TextToInt turns into 0, so it takes slot 0.
  Text digits;
  for (char c : line) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return TextToInt(digits);
}

bool IsNumberInRange(std::int64_t number) { return number >= 0 && number <= fmt::kMaxNumber; }

// One entry of the text file while it is collected.
struct PendingRecord {
  std::uint8_t kind = 0;
  std::uint8_t default_button = 0;
  std::vector<Text> lines;
  std::size_t lines_bytes = 0;  // sum of (length + 1)
  bool full = false;            // a line did not fit: the rest is dropped

  // The record as stored: header, lines, closing zero byte.
  std::vector<std::uint8_t> Bytes() const {
    // Header, lines and closing zero: the lines "Title" and "Hi" give lines_bytes 6 + 3 = 9 and a
    // record of 6 + 9 + 1 = 16 bytes.
    std::vector<std::uint8_t> bytes(fmt::kLinesOffset + lines_bytes + 1, 0);
    PutInt32(&bytes[fmt::kMarkerOffset], fmt::kRecordMarker);
    bytes[fmt::kKindOffset] = kind;
    bytes[fmt::kDefaultButtonOffset] = default_button;
    std::size_t pos = fmt::kLinesOffset;
    for (const Text& line : lines) {
      // The lines come from TrimText, which cuts at 255, so the length fits the byte.
      bytes[pos++] = static_cast<std::uint8_t>(line.size());
      std::memcpy(&bytes[pos], line.data(), line.size());
      pos += line.size();
    }
    return bytes;
  }
};

void WriteTemplatesDate(platform::Env& env) {
  std::unique_ptr<platform::File> file;
  // Failures of the create and of the write are both ignored; the conversion goes on without the
  // date file.
  if (!env.CreateFile(std::string(kTemplatesDateFile), &file).ok()) return;
  std::uint8_t bytes[4];
  PutInt32(bytes, Today(env));
  std::size_t put = 0;
  file->Write(bytes, sizeof bytes, &put);
  file->Close();
}

}  // namespace

void ConvertMessageText(platform::Env& env, std::string_view text_file,
                        std::string_view message_file) {
  // The date is written before the text file is opened, so it is updated even when no message file
  // results.
  WriteTemplatesDate(env);
  const std::string out_name(message_file);
  // The old file goes first, so a text file that cannot be opened leaves no message file at all.
  if (env.FileExists(out_name)) env.DeleteFile(out_name);

  std::unique_ptr<platform::File> in;
  if (!env.OpenFile(std::string(text_file), platform::Access::kReadOnly, platform::Share::kShared,
                    &in)
           .ok()) {
    return;
  }
  std::unique_ptr<platform::File> out;
  if (!env.CreateFile(out_name, &out).ok()) return;

  std::vector<std::uint8_t> index(fmt::kIndexSize, 0);
  std::size_t done = 0;
  // The zeroed index reserves bytes 0 to 6005; the records follow, and the index is written again
  // at the end once its slots are filled.
  out->WriteAt(0, index.data(), index.size(), &done);
  std::uint64_t position = fmt::kIndexSize;

  // Without its own "INDEX=" line an entry gets no slot.
  std::int64_t number = -1;
  PendingRecord record;
  TextLineReader reader(*in);
  Text raw;
  for (;;) {
    const TextLineReader::Result result = reader.ReadLine(&raw);
    // Stops at the end or at a read error; lines collected after the last "EOF" are never written.
    if (result != TextLineReader::Result::kLine) break;
    const Text line = TrimText(raw);
    const Text upper = UpperText(line);
    if (upper == "EOF") {
      const std::vector<std::uint8_t> bytes = record.Bytes();
      out->WriteAt(position, bytes.data(), bytes.size(), &done);
      // The slot's offset was set by "INDEX=" with the position of that moment; position only
      // moves at "EOF", so it is where this record lands.
      if (IsNumberInRange(number)) {
        // The record length, at most 3007, always fits the uint16.
        PutUint16(&index[static_cast<std::size_t>(number) * fmt::kSlotSize + fmt::kSlotLengthOffset],
                  static_cast<std::uint16_t>(bytes.size()));
      }
      position += bytes.size();
      // A fresh record and number, so nothing carries over into the next entry.
      record = PendingRecord{};
      number = -1;
    } else if (StartsWith(upper, "INDEX=")) {
      number = DigitsOf(line);
      if (IsNumberInRange(number)) {
        PutInt32(&index[static_cast<std::size_t>(number) * fmt::kSlotSize],
                 static_cast<std::int32_t>(position));
      }
    } else if (StartsWith(upper, "ART=")) {
      // Only the low byte is kept: "ART=258" stores 2.
      record.kind = static_cast<std::uint8_t>(DigitsOf(line));
    } else if (StartsWith(upper, "DEF=")) {
      record.default_button = static_cast<std::uint8_t>(DigitsOf(line));
    } else if (record.lines.size() < fmt::kMaxTextLines && !record.full) {
      // A stored blank gives a non-empty slot when read, so ShowBox shows an empty text line
      // instead of skipping it.
      const Text text = line.empty() ? Text(" ") : line;
      // From the first line that would not fit into the record's room on,
      // the entry's lines are dropped, so that every record fits the
      // reader's buffer and no line shows out of its order.
      if (record.lines_bytes + text.size() + 1 <= fmt::kLinesRoom) {
        record.lines.push_back(text);
        record.lines_bytes += text.size() + 1;
      } else {
        record.full = true;
      }
    }
  }
  // Rewrites the index with the offsets and lengths gathered while the records were written.
  out->WriteAt(0, index.data(), index.size(), &done);
  out->Close();
  in->Close();
}

Messages::Messages(platform::Env& env) : env_(env) {}

Messages::~Messages() { CloseMessageFile(); }

bool Messages::OpenMessageFile(std::string_view name) {
  // At most one file is held; a failed open leaves none open.
  CloseMessageFile();
  std::unique_ptr<platform::File> file;
  if (!env_.OpenFile(std::string(name), platform::Access::kReadOnly, platform::Share::kShared,
                     &file)
           .ok()) {
    return false;
  }
  file_ = std::move(file);
  return true;
}

void Messages::CloseMessageFile() {
  if (file_ == nullptr) return;
  file_->Close();
  file_.reset();
}

void Messages::SetPlaceholder(int n, std::string_view text) {
  if (n < 1 || n > kPlaceholderCount) return;
  if (n == 1) {
    // Setting placeholder 1 clears the others, so values meant for an earlier message do not
    // remain.
    for (Text& placeholder : placeholders_) placeholder.clear();
  }
  Text value = TrimText(text);
  if (value.size() > kPlaceholderLength) value.resize(kPlaceholderLength);
  placeholders_[static_cast<std::size_t>(n - 1)] = value;
}

const Text& Messages::Placeholder(int n) const {
  // A static empty text, so an out-of-range n still returns a valid reference.
  static const Text kNone;
  if (n < 1 || n > kPlaceholderCount) return kNone;
  return placeholders_[static_cast<std::size_t>(n - 1)];
}

namespace {

// Bound on substitution passes over one line: a line of 255 characters
// holds at most 51 placeholders, so texts without placeholder patterns of
// their own are done long before; a placeholder whose text names itself
// would otherwise never end.
constexpr int kMaxSubstitutionPasses = 256;

Text SubstitutePlaceholders(Text line, const std::array<Text, kPlaceholderCount>& values) {
  for (int pass = 0; pass < kMaxSubstitutionPasses; ++pass) {
    bool found = false;
    for (int n = 1; n <= kPlaceholderCount; ++n) {
      // For n = 3 the pattern is the five characters "/&3&\".
      const Text pattern = Text("/&") + static_cast<char>('0' + n) + "&\\";
      const std::size_t at = line.find(pattern);
      if (at == Text::npos) continue;
      found = true;
      line.replace(at, pattern.size(), values[static_cast<std::size_t>(n - 1)]);
      // The line is cut to 255 after every replacement, so a pattern cut at the end is no longer
      // found.
      if (line.size() > kMaxTextLength) line.resize(kMaxTextLength);
    }
    if (!found) break;
  }
  return line;
}

BoxKind KindOf(std::uint8_t kind) {
  switch (kind) {
    case 1: return BoxKind::kWarning;
    case 2: return BoxKind::kInformation;
    case 3: return BoxKind::kQuestion;
    case 4: return BoxKind::kStop;
    default: return BoxKind::kPlain;
  }
}

// Stored lines longer than 127 are skipped; a shown slot, with its three padding blanks, is cut to
// 100.
constexpr std::size_t kMaxShownLineLength = 127;
constexpr std::size_t kSlotTextLength = 100;

struct Shown {
  std::array<Text, fmt::kMaxTextLines> slots;  // 0 the title, 1 to 20 the lines
  std::uint8_t kind = 0;
  std::uint8_t default_button = 0;
};

int ShowBox(MessageBoxView& owner, const Shown& shown) {
  Text text = shown.slots[1];
  for (std::size_t i = 2; i < shown.slots.size(); ++i) {
    if (!shown.slots[i].empty()) text += "\r\n" + shown.slots[i];
  }
  owner.Beep();
  return owner.MessageBox(shown.slots[0], text, KindOf(shown.kind), shown.default_button == 2);
}

}  // namespace

int Messages::ShowMessageNo(MessageBoxView& owner, int number) {
  // The record of the number into its buffer, or nothing.
  std::array<std::uint8_t, fmt::kRecordBufferSize> buffer{};
  // Any failed or short read, or a bad slot, leaves have_record false and the missing-text box is
  // shown.
  const bool have_record = [&] {
    if (file_ == nullptr || number < 0 || number > fmt::kMaxNumber) return false;
    // The slot of number 5 is at bytes 30 to 35 of the index.
    std::uint8_t slot[fmt::kSlotSize] = {};
    std::size_t got = 0;
    if (!file_->ReadAt(static_cast<std::uint64_t>(number) * fmt::kSlotSize, slot, sizeof slot, &got)
             .ok() ||
        got != sizeof slot) {
      return false;
    }
    const std::int32_t offset = GetInt32(slot);
    const std::size_t length = GetUint16(slot + fmt::kSlotLengthOffset);
    // A number without an entry has an all-zero slot, whose offset below 6006 rejects it here.
    if (offset < static_cast<std::int32_t>(fmt::kIndexSize) || length < fmt::kLinesOffset) return false;
    // Never past the buffer, whatever the slot claims.
    const std::size_t wanted = std::min(length, buffer.size());
    if (!file_->ReadAt(static_cast<std::uint64_t>(offset), buffer.data(), wanted, &got).ok() ||
        got != wanted) {
      return false;
    }
    return GetInt32(&buffer[fmt::kMarkerOffset]) == fmt::kRecordMarker;
  }();

  Shown shown;
  if (!have_record) {
    shown.slots[0] = Text("Meldetext nicht gefunden"_cp);
    shown.slots[1] = Text("Der angeforderte Meldetext mit der Nr. "_cp) +
                     TrimText(FormatNumber(number, 5, false)) + "   ";
    shown.slots[2] = "  ";
    shown.slots[3] = Text("wurde nicht gefunden!"_cp);
    // Warning box with its one button as default; the result of the box is dropped and
    // kMessageMissing returned.
    shown.kind = 1;
    shown.default_button = 1;
    ShowBox(owner, shown);
    return kMessageMissing;
  }

  shown.kind = buffer[fmt::kKindOffset];
  shown.default_button = buffer[fmt::kDefaultButtonOffset];
  std::size_t pos = 0;  // within the lines' room
  std::size_t slot = 0;
  while (slot < shown.slots.size()) {
    // The buffer is zeroed beyond the bytes read, so past the closing zero every length is 0 and
    // fills the remaining slots with empty texts.
    const std::size_t length = buffer[fmt::kLinesOffset + pos];
    // A line that would run past the 3000 bytes of room ends the reading.
    if (pos + length + 1 > fmt::kLinesRoom) break;
    const char* chars = reinterpret_cast<const char*>(&buffer[fmt::kLinesOffset + pos + 1]);
    pos += length + 1;
    // A line over 127 characters is stepped over without taking a slot, so the next line moves up
    // into it.
    if (length > kMaxShownLineLength) continue;
    Text text(chars, length);
    if (!text.empty()) {
      text += "   ";
      if (text.size() > kSlotTextLength) text.resize(kSlotTextLength);
    }
    shown.slots[slot++] = text;
  }
  // Slot 0, the title, gets no substitution.
  for (std::size_t i = 1; i < shown.slots.size(); ++i) {
    shown.slots[i] = SubstitutePlaceholders(shown.slots[i], placeholders_);
  }
  return ShowBox(owner, shown);
}

}  // namespace zoz
