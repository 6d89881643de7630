/*
 * Tests the message texts. Build writes a CR LF text file into the in-memory env,
 * ConvertMessageText turns it into an indexed message file, and Messages opens that file.
 * ShowMessageNo then hands each entry to a RecordingBox, which keeps the caption, text, kind and
 * default button. The fixture reads the converted bytes back to check their layout: six-byte index
 * slots for numbers 0 to 1000, each holding a little-endian offset and length, followed by the
 * records. Damaged or hand-built files are written straight into the env and then opened, so the
 * reader is checked apart from the converter.
 */
#include "common/messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/cp1252.h"
#include "common/dates.h"
#include "common/message_file_format.h"
#include "platform/mem_env.h"

namespace zoz {
namespace {

namespace fmt = message_file_format;

// Stands in for the message box: keeps each call's arguments in boxes, counts beeps and answers
// every box with answer, which a test may set before showing.
class RecordingBox : public MessageBoxView {
 public:
  struct Box {
    Text caption, text;
    BoxKind kind;
    bool second_default;
  };
  int MessageBox(const Text& caption, const Text& text, BoxKind kind,
                 bool second_default) override {
    boxes.push_back({caption, text, kind, second_default});
    return answer;
  }
  void Beep() override { ++beeps; }

  std::vector<Box> boxes;
  int beeps = 0;
  // ShowMessageNo passes this back for a found text, while the missing-text box yields
  // kMessageMissing whatever it holds.
  int answer = kBoxOk;
};

// A fixed day: Today() reads the clock through the env.
class FixedClockEnv : public platform::MemEnv {
 public:
  platform::LocalTime Now() override { return {2026, 12, 13, 10, 0, 0, 0}; }
};

// Reads four bytes little-endian: the loop starts at the highest byte and shifts it up, so bytes
// 01 02 03 04 give 0x04030201.
std::int32_t Int32At(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return static_cast<std::int32_t>(v);
}
// Reads two bytes little-endian, low byte first.
std::uint16_t Uint16At(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

// Ends every line with CR LF, the last one too.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

class MessagesTest : public ::testing::Test {
 protected:
  // Converts the text file of these lines and opens the result.
  void Build(const std::vector<std::string>& lines) {
    // The raw names written here and read back in MessageFileBytes are the files that
    // kMessageTextFile and kMessageFile name in the env.
    ASSERT_TRUE(env_.SetFileBytes("ZOZAziror.txt", Lines(lines)));
    ConvertMessageText(env_, kMessageTextFile, kMessageFile);
    ASSERT_TRUE(messages_.OpenMessageFile(kMessageFile));
  }
  std::string MessageFileBytes() {
    std::string bytes;
    EXPECT_TRUE(env_.GetFileBytes("ZOZAziror.clb", &bytes));
    return bytes;
  }
  // The record of number as the index gives it.
  std::string RecordOf(int number) {
    const std::string bytes = MessageFileBytes();
    // The offset sits at the slot's start and the length at kSlotLengthOffset; both come from the
    // stored index, so a damaged index yields a damaged result.
    const std::size_t slot = static_cast<std::size_t>(number) * fmt::kSlotSize;
    return bytes.substr(static_cast<std::size_t>(Int32At(bytes, slot)),
                        Uint16At(bytes, slot + fmt::kSlotLengthOffset));
  }
  // The box for any number without a usable record: warning kind, first button default, and the
  // number formatted five wide and then trimmed, so -1 appears as "-1".
  void ExpectMissingBox(int number) {
    box_.boxes.clear();
    EXPECT_EQ(messages_.ShowMessageNo(box_, number), kMessageMissing) << number;
    ASSERT_EQ(box_.boxes.size(), 1u);
    EXPECT_EQ(box_.boxes[0].caption, "Meldetext nicht gefunden");
    EXPECT_EQ(box_.boxes[0].text, "Der angeforderte Meldetext mit der Nr. " +
                                      TrimText(FormatNumber(number, 5, false)) +
                                      "   \r\n  \r\nwurde nicht gefunden!");
    EXPECT_EQ(box_.boxes[0].kind, BoxKind::kWarning);
    EXPECT_FALSE(box_.boxes[0].second_default);
  }

  FixedClockEnv env_;
  Messages messages_{env_};
  RecordingBox box_;
};

TEST_F(MessagesTest, EntryBecomesRecordAndBox) {
  // INDEX, ART and DEF lines head an entry; its first other line is the title and the rest up to
  // EOF are text lines.
  Build({"INDEX=3", "ART=2", "DEF=0", "Hinweis", "Zeile eins", "", "Zeile zwei", "EOF"});
  const std::string bytes = MessageFileBytes();
  // One record of 39 bytes follows the index: 6 header bytes, 8 for the title, 11 for each text
  // line, 2 for the blank line and a closing zero byte, so it starts at 6006.
  ASSERT_EQ(bytes.size(), fmt::kIndexSize + 39);
  EXPECT_EQ(Int32At(bytes, 3 * fmt::kSlotSize), 6006);
  EXPECT_EQ(Uint16At(bytes, 3 * fmt::kSlotSize + 4), 39);
  EXPECT_EQ(bytes.substr(6006),
            std::string("\xD4\x78\x17\x00\x02\x00", 6) + "\x07Hinweis\x0AZeile eins\x01 " +
                "\x0AZeile zwei" + std::string(1, '\0'));
  // Slots of numbers without an entry stay all zero, 1000 included.
  for (int n : {0, 1, 2, 4, 1000}) {
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(n) * 6, 6), std::string(6, '\0')) << n;
  }

  box_.answer = kBoxOk;
  EXPECT_EQ(messages_.ShowMessageNo(box_, 3), kBoxOk);
  ASSERT_EQ(box_.boxes.size(), 1u);
  EXPECT_EQ(box_.beeps, 1);
  // Every non-empty slot carries three blanks; the blank line stays.
  EXPECT_EQ(box_.boxes[0].caption, "Hinweis   ");
  // The stored single blank plus the three appended blanks gives four.
  EXPECT_EQ(box_.boxes[0].text, "Zeile eins   \r\n    \r\nZeile zwei   ");
  EXPECT_EQ(box_.boxes[0].kind, BoxKind::kInformation);
  EXPECT_FALSE(box_.boxes[0].second_default);
}

// ART 0 or any value past 4 gives a plain box; DEF 2 or 258 moves the default to the second
// button; keys are read in any case, as "def=" shows.
TEST_F(MessagesTest, KindsDefaultButtonAndResultOfTheBox) {
  const struct {
    int art, def;
    BoxKind kind;
    bool second_default;
  } cases[] = {{1, 1, BoxKind::kWarning, false},  {2, 2, BoxKind::kInformation, true},
               {3, 2, BoxKind::kQuestion, true},  {4, 0, BoxKind::kStop, false},
               {0, 3, BoxKind::kPlain, false},    {261, 258, BoxKind::kPlain, true}};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    lines.insert(lines.end(), {"INDEX=" + std::to_string(10 + i),
                               "ART=" + std::to_string(cases[i].art),
                               "def=" + std::to_string(cases[i].def), "Titel", "Text", "EOF"});
  }
  Build(lines);
  // kBoxNo is returned unchanged, which proves the result comes from the box.
  box_.answer = kBoxNo;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    box_.boxes.clear();
    EXPECT_EQ(messages_.ShowMessageNo(box_, static_cast<int>(10 + i)), kBoxNo);
    ASSERT_EQ(box_.boxes.size(), 1u) << i;
    EXPECT_EQ(box_.boxes[0].kind, cases[i].kind) << i;
    EXPECT_EQ(box_.boxes[0].second_default, cases[i].second_default) << i;
  }
}

TEST_F(MessagesTest, IndexLinesTakeTheirDigitsOnly) {
  // Blanks around the line and letter case are ignored, and non-digits inside the number are
  // dropped, so 12a3 reads as 123.
  Build({"  index=12a3  ", "A", "EOF",                // 123
         "INDEX=1001", "B", "EOF",                    // no slot
         "Ohne Nummer", "EOF",                        // no slot
         "INDEX=0", "C", "EOF"});
  EXPECT_EQ(RecordOf(123).substr(6, 2), "\x01" "A");
  EXPECT_EQ(RecordOf(0).substr(6, 2), "\x01" "C");
  // B and the entry without a number are stored but reachable by no slot.
  const std::string bytes = MessageFileBytes();
  // Records follow text order, so C, reached through slot 0, starts after A (6 header + 2 title +
  // 1 end = 9), B (9) and the unnumbered entry (6 + 12 + 1 = 19).
  EXPECT_EQ(Int32At(bytes, 0), static_cast<std::int32_t>(fmt::kIndexSize + 9 + 9 + 19));
  ExpectMissingBox(1001);
}

TEST_F(MessagesTest, TwentySecondTextLineIsIgnored) {
  // The title and 21 text lines: only the first 20 text lines are converted.
  std::vector<std::string> lines = {"INDEX=7", "Titel"};
  for (int i = 1; i <= 21; ++i) lines.push_back("Zeile " + std::to_string(i));
  lines.push_back("EOF");
  Build(lines);
  messages_.ShowMessageNo(box_, 7);
  ASSERT_EQ(box_.boxes.size(), 1u);
  const std::string& text = box_.boxes[0].text;
  EXPECT_NE(text.find("Zeile 20   "), std::string::npos);
  EXPECT_EQ(text.find("Zeile 21"), std::string::npos);
  EXPECT_EQ(RecordOf(7).find("Zeile 21"), std::string::npos);
}

TEST_F(MessagesTest, PlaceholdersAreFilledInLinesOnly) {
  Build({"INDEX=5", "Stand /&1&\\", "Stand /&1&\\ um /&2&\\, /&1&\\", "Rest /&3&\\.", "EOF"});
  messages_.SetPlaceholder(2, "alt");
  // The value is trimmed; setting number 1 empties 2 and 3, so "alt" is gone and the second line
  // shows "um ,".
  messages_.SetPlaceholder(1, "  13.12.2026 ");  // clears 2 and 3
  messages_.SetPlaceholder(3, "drei");
  // Numbers 0 and 10 are ignored: "nie" appears nowhere.
  messages_.SetPlaceholder(0, "nie");
  messages_.SetPlaceholder(10, "nie");
  messages_.ShowMessageNo(box_, 5);
  ASSERT_EQ(box_.boxes.size(), 1u);
  EXPECT_EQ(box_.boxes[0].caption, "Stand /&1&\\   ");
  EXPECT_EQ(box_.boxes[0].text, "Stand 13.12.2026 um , 13.12.2026   \r\nRest drei.   ");

  messages_.SetPlaceholder(1, std::string(200, 'x'));
  // Values are cut to 128 characters, and setting 1 again emptied 3.
  EXPECT_EQ(messages_.Placeholder(1), std::string(128, 'x'));
  EXPECT_EQ(messages_.Placeholder(3), "");
}

TEST_F(MessagesTest, PlaceholderNamingItselfEnds) {
  Build({"INDEX=1", "T", "a /&1&\\ b", "EOF"});
  // A value that is its own marker ends the replacing; the line shows the marker once.
  messages_.SetPlaceholder(1, "/&1&\\");
  messages_.ShowMessageNo(box_, 1);
  ASSERT_EQ(box_.boxes.size(), 1u);
  EXPECT_EQ(box_.boxes[0].text, "a /&1&\\ b   ");
}

TEST_F(MessagesTest, MissingTexts) {
  ExpectMissingBox(1);  // no message file open
  Build({"INDEX=2", "T", "x", "EOF"});
  for (int number : {-1, 1, 1001, 99999}) ExpectMissingBox(number);
  box_.answer = kBoxYes;
  ExpectMissingBox(0);  // -1 whatever was pressed
  messages_.CloseMessageFile();
  // Closing drops the open file, so even the stored number 2 is reported as missing.
  ExpectMissingBox(2);
}

TEST_F(MessagesTest, DamagedRecordsShowTheMissingBox) {
  Build({"INDEX=2", "T", "x", "EOF"});
  messages_.CloseMessageFile();
  const std::string good = MessageFileBytes();
  // Copies the good file and overwrites the given bytes starting at at.
  const auto with = [&](std::size_t at, std::string_view bytes) {
    std::string damaged = good;
    damaged.replace(at, bytes.size(), bytes);
    return damaged;
  };
  // Offset 12 is slot 2's offset field (2 × 6) and 16 its length field; 6006 is the record's first
  // byte; the cut copies end 4 bytes into the record and inside slot 1.
  const std::string cases[] = {
      with(6006, "\x01\x02\x03\x04"),               // marker
      with(12, std::string("\x05\x17\x00\x00", 4)),  // offset inside the index
      with(16, "\xFF\x7F"),                          // length beyond the file's end
      good.substr(0, 6010),                          // record cut short
      good.substr(0, 8),                             // index cut short
  };
  for (const std::string& bytes : cases) {
    ASSERT_TRUE(env_.SetFileBytes("ZOZAziror.clb", bytes));
    ASSERT_TRUE(messages_.OpenMessageFile(kMessageFile));
    ExpectMissingBox(2);
    messages_.CloseMessageFile();
  }
}

TEST_F(MessagesTest, RecordIsReadIntoItsBufferOnly) {
  // A slot claiming 65535 bytes, lines filling the whole room and more
  // bytes behind: the reader takes 3007 bytes and walks 3000.
  std::string file(fmt::kIndexSize, '\0');
  file.replace(0, 6, std::string("\x76\x17\x00\x00\xFF\xFF", 6));
  std::string record("\xD4\x78\x17\x00\x02\x00", 6);
  record += "\x05Titel";
  // Thirty strings of a 99 length byte and 99 letters take 3000 bytes after the title, and 70000
  // filler bytes run past the claimed length.
  for (int i = 0; i < 30; ++i) record += "\x63" + std::string(99, 'a' + i % 26);
  record += std::string(70000, '\x7F');
  file += record;
  ASSERT_TRUE(env_.SetFileBytes("ZOZAziror.clb", file));
  ASSERT_TRUE(messages_.OpenMessageFile(kMessageFile));
  EXPECT_EQ(messages_.ShowMessageNo(box_, 0), kBoxOk);
  ASSERT_EQ(box_.boxes.size(), 1u);
  EXPECT_EQ(box_.boxes[0].caption, "Titel   ");
  // 99 characters and three blanks, cut to 100.
  EXPECT_EQ(box_.boxes[0].text.substr(0, 100), std::string(99, 'a') + " ");
}

TEST_F(MessagesTest, LongAndOverlongLinesInARecord) {
  // Strings longer than 127 characters are passed over; a string reaching
  // beyond the room ends the walk.
  std::string file(fmt::kIndexSize, '\0');
  // Slot 0 points right after the index and claims 3003 bytes.
  file.replace(0, 6, std::string("\x76\x17\x00\x00\xBB\x0B", 6));  // length 3003
  std::string record("\xD4\x78\x17\x00\x01\x00", 6);
  record += "\x01T";
  // A length byte of 128 is over 127, so these 128 characters are skipped and the walk goes on to
  // "ok".
  record += "\x80" + std::string(128, 'x');
  record += "\x02ok";
  // Zero padding up to 2990 bytes after the header, so the next string, 11 bytes with its length
  // byte, ends at byte 3001.
  record.resize(6 + 2990, '\0');
  record += "\x0A" "0123456789";  // would reach byte 3001 of the room
  file += record;
  ASSERT_TRUE(env_.SetFileBytes("ZOZAziror.clb", file));
  ASSERT_TRUE(messages_.OpenMessageFile(kMessageFile));
  messages_.ShowMessageNo(box_, 0);
  ASSERT_EQ(box_.boxes.size(), 1u);
  EXPECT_EQ(box_.boxes[0].caption, "T   ");
  // Only "ok" shows: the overlong string is skipped and the string crossing the room's end stops
  // the text.
  EXPECT_EQ(box_.boxes[0].text, "ok   ");
}

TEST_F(MessagesTest, ConverterKeepsEveryRecordWithinItsRoom) {
  std::vector<std::string> lines = {"INDEX=9", "Titel"};
  for (int i = 0; i < 19; ++i) lines.push_back(std::string(200, 'A' + i));
  lines.push_back("kurz");  // would fit, but must not follow a dropped line
  lines.push_back("EOF");
  Build(lines);
  const std::string record = RecordOf(9);
  EXPECT_LE(record.size(), fmt::kRecordBufferSize);
  // 6 header bytes, 6 for "Titel", 1 closing byte and 14 lines of 201 bytes make 2827; a fifteenth
  // line would make 3028, and no later line is taken after that.
  EXPECT_EQ(record.size(), 7u + 6 + 14 * 201);  // 14 lines of 200 fit after the title
  EXPECT_EQ(record.find("kurz"), std::string::npos);
  EXPECT_EQ(messages_.ShowMessageNo(box_, 9), kBoxOk);
}

TEST_F(MessagesTest, ConversionWritesTheDayAndReplacesTheFile) {
  Build({"INDEX=1", "T", "EOF"});
  messages_.CloseMessageFile();
  std::string day;
  // Vorlagen.dat gets the conversion day as a four-byte day number taken from the fixed clock.
  ASSERT_TRUE(env_.GetFileBytes("Vorlagen.dat", &day));
  ASSERT_EQ(day.size(), 4u);
  EXPECT_EQ(Int32At(day, 0), DateToDayNumber(13, 12, 2026));

  // Without a text file the old message file is gone.
  ASSERT_TRUE(env_.DeleteFile("ZOZAziror.txt").ok());
  // Converting without a text file deletes the old message file, so opening fails and no file
  // counts as open.
  ConvertMessageText(env_, kMessageTextFile, kMessageFile);
  EXPECT_FALSE(env_.FileExists("ZOZAziror.clb"));
  EXPECT_FALSE(messages_.OpenMessageFile(kMessageFile));
  EXPECT_FALSE(messages_.MessageFileOpen());
}

TEST_F(MessagesTest, ShippedTextsHoldTheToolsMessages) {
  // The build puts the shipped text file beside this program.
  const std::string program = platform::Env::Default()->ExecutablePath();
  // Keeps the directory with its trailing separator, whichever kind it is.
  const std::string dir = program.substr(0, program.find_last_of("/\\") + 1);
  std::string shipped;
  {
    std::unique_ptr<platform::File> file;
    ASSERT_TRUE(platform::Env::Default()
                    ->OpenFile(dir + "ZOZAziror.txt", platform::Access::kReadOnly,
                               platform::Share::kShared, &file)
                    .ok());
    std::uint64_t size = 0;
    ASSERT_TRUE(file->Size(&size).ok());
    shipped.resize(size);
    std::size_t got = 0;
    ASSERT_TRUE(file->ReadAt(0, shipped.data(), shipped.size(), &got).ok());
  }
  ASSERT_TRUE(env_.SetFileBytes("ZOZAziror.txt", shipped));
  ConvertMessageText(env_, kMessageTextFile, kMessageFile);
  ASSERT_TRUE(messages_.OpenMessageFile(kMessageFile));
  // The date and time filled here appear in message 5, the last one shown.
  messages_.SetPlaceholder(1, "01.12.2026");
  messages_.SetPlaceholder(2, "09:15.00");
  for (int number = 1; number <= 5; ++number) {
    box_.boxes.clear();
    // Message 1 is the only question; answering it with kBoxYes makes its result distinct.
    box_.answer = number == 1 ? kBoxYes : kBoxOk;
    EXPECT_EQ(messages_.ShowMessageNo(box_, number), box_.answer) << number;
    ASSERT_EQ(box_.boxes.size(), 1u);
    EXPECT_NE(box_.boxes[0].caption, "Meldetext nicht gefunden") << number;
    EXPECT_EQ(box_.boxes[0].kind == BoxKind::kQuestion, number == 1) << number;
  }
  EXPECT_NE(box_.boxes[0].text.find("01.12.2026 um 09:15.00"), std::string::npos);
  // Umlauts arrive in Windows-1252.
  EXPECT_NE(RecordOf(1).find("Arbeitspl\xE4tzen"), std::string::npos);
}

}  // namespace
}  // namespace zoz
