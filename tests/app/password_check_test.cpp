/*
 * Tests for finding a user's entry in the scrambled password file and for the authorisation flow
 * built on it. Entry builds one file entry as a 52-byte header followed by a password block,
 * scrambling each with ScrambleBuffer. WriteFile joins entries into the single password file held
 * by the in-memory environment. Read looks up user ADMIN of kind 1, while Run stores a stamp date
 * and time into GlobalSettings and calls Authorise with the fake view, whose scripted box and
 * password answers drive the dialogs. The fixed clock makes kToday and kNow the current day and
 * time, so every stamp is judged against 13.12.2026 10:00.
 */
#include "app/password_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/dates.h"
#include "failing_read_env.h"
#include "fake_main_view.h"
#include "hostdata/scramble.h"
#include "platform/mem_env.h"
#include "test_messages.h"

namespace zoz::app {
namespace {

using testing::FakeMainView;

constexpr char kDirectory[] = "/daten";
constexpr char kPrefix[] = "000000_0000_";
// The first test checks that PasswordFileName yields this same name joined with the platform's
// path separator.
constexpr char kPasswordFile[] = "/daten/000000_0000_215793_DKLXowpu.QXA";
// Entry writes this marker unless a spec overrides it; an entry with any other marker is passed
// over.
constexpr std::uint32_t kMarker = 991718949;

// 13.12.2026, 10:00:00.
class ClockEnv : public platform::MemEnv {
 public:
  platform::LocalTime Now() override { return {2026, 12, 13, 10, 0, 0, 0}; }
};
const DayNumber kToday = DateToDayNumber(13, 12, 2026);
// Seconds since midnight for the clock's 10:00:00, that is 36000.
constexpr std::int32_t kNow = 10 * 3600;

// The defaults describe an entry that Read finds, so each test states only the fields that differ
// from it.
struct EntrySpec {
  std::string user = "ADMIN";
  std::string password = "GEHEIM";
  std::int16_t kind = 1;
  std::uint32_t marker = kMarker;
  std::uint8_t in_use = 0;
  int block_length = -1;  // -1: the password's short string exactly
  int length_byte = -1;   // -1: the password's length
};

// Header layout: bytes 0 to 3 hold the marker and 4 to 5 the kind, low byte first; byte 6 holds
// the user name's length and 7 onwards the name; 25 to 26 hold the block length, low byte first;
// 27 holds in_use; all else stays zero. With the defaults the block is 7 bytes (the byte 6, then
// GEHEIM), so the entry is 52 + 7 = 59 bytes.
std::string Entry(const EntrySpec& spec) {
  const std::size_t length =
      spec.block_length < 0 ? spec.password.size() + 1 : static_cast<std::size_t>(spec.block_length);
  std::string header(52, '\0');
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>(spec.marker >> (8 * i));
  header[4] = static_cast<char>(spec.kind & 0xFF);
  header[5] = static_cast<char>((spec.kind >> 8) & 0xFF);
  header[6] = static_cast<char>(spec.user.size());
  header.replace(7, spec.user.size(), spec.user);
  header[25] = static_cast<char>(length & 0xFF);
  header[26] = static_cast<char>(length >> 8);
  header[27] = static_cast<char>(spec.in_use);
  std::string block(length, '\0');
  // A zero-length block gets no length byte at all, which the empty-block case relies on.
  if (length > 0) {
    block[0] = static_cast<char>(spec.length_byte < 0 ? spec.password.size() : spec.length_byte);
    // Only length - 1 password characters fit after the length byte; a longer block keeps zeros
    // after the password.
    block.replace(1, std::min(spec.password.size(), length - 1), spec.password.substr(0, length - 1));
  }
  hostdata::ScrambleBuffer(header.data(), 52, 0);
  hostdata::ScrambleBuffer(block.data(), static_cast<std::int64_t>(block.size()), 0);
  return header + block;
}

class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::BuildTestMessages(mem_, messages_); }

  void WriteFile(const std::vector<EntrySpec>& entries) {
    std::string bytes;
    for (const EntrySpec& entry : entries) bytes += Entry(entry);
    // ASSERT_TRUE in a helper only ends the helper, so the calling test goes on even after a
    // failed write.
    ASSERT_TRUE(mem_.SetFileBytes(kPasswordFile, bytes));
  }
  PasswordEntry Read() { return ReadPasswordEntry(env_, "ADMIN", 1, kDirectory, kPrefix); }
  // Stores the stamp's day number in settings bytes 8250 to 8253 and its seconds in 8254 to 8257,
  // low byte first. It then runs the whole authorisation against env_, so read failures armed
  // there reach it too, and user_ keeps whatever Authorise stores.
  bool Run(DayNumber date, std::int32_t time) {
    hostdata::GlobalSettings settings;
    for (int i = 0; i < 4; ++i) {
      settings.data()[8250 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(date) >> (8 * i));
      settings.data()[8254 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(time) >> (8 * i));
    }
    return Authorise(env_, view_, messages_, kDirectory, kPrefix, settings, user_);
  }
  // Captions of every box shown, in the order they were shown.
  std::vector<Text> Captions() const {
    std::vector<Text> captions;
    for (const auto& box : view_.boxes) captions.push_back(box.caption);
    return captions;
  }

  // mem_ is declared first because env_ and messages_ are built from it, and members are
  // constructed in declaration order.
  ClockEnv mem_;
  // Reads go through this wrapper so that FailReadsFrom can be armed on it, while files are still
  // set up directly on mem_.
  testing::FailingReadEnv env_{&mem_};
  Messages messages_{mem_};
  FakeMainView view_;
  CurrentUser user_;
};

// The first four entries each break one rule: marker, kind, in_use, or user name. They must be
// stepped over by their block lengths, even at 900 and 5000 bytes. The entry named admin still
// matches ADMIN, so the name compares without regard to case. The default entry after it is never
// reached.
TEST_F(PasswordTest, FirstEntryPassingEveryTestIsFound) {
  EntrySpec wrong_marker{.marker = kMarker + 1, .block_length = 900};
  EntrySpec other_kind{.kind = 2, .block_length = 5000};
  EntrySpec not_in_use{.in_use = 1};
  EntrySpec other_user{.user = "KASSIERER"};
  EntrySpec admin{.user = "admin", .password = "RICHTIG"};
  WriteFile({wrong_marker, other_kind, not_in_use, other_user, admin, EntrySpec{}});
  PasswordEntry entry = Read();
  ASSERT_TRUE(entry.found);
  EXPECT_EQ(entry.password, "RICHTIG");
  EXPECT_EQ(entry.header.UserName(), "admin");
  EXPECT_EQ(entry.header.Kind(), 1);
  EXPECT_EQ(entry.header.Marker(), kMarker);
  EXPECT_EQ(PasswordFileName(kDirectory, kPrefix),
            std::string("/daten") + platform::kPathSeparator + "000000_0000_215793_DKLXowpu.QXA");
}

// Taken together, the cases show that a block may be at most 72 bytes, may be longer than its
// password, must hold the count its length byte gives, and may not be empty.
TEST_F(PasswordTest, EntryMustFitItsRoom) {
  const std::string password71(71, 'P');
  const struct {
    const char* what;
    EntrySpec spec;
    bool found;
  } cases[] = {
      {"password of 71 in 72 bytes", {.password = password71}, true},
      {"block of 73 bytes", {.password = password71 + "Q"}, false},
      {"block longer than its password", {.password = "KURZ", .block_length = 40}, true},
      {"length byte beyond the block", {.password = "KURZ", .block_length = 5, .length_byte = 9}, false},
      {"empty block", {.block_length = 0}, false},
  };
  // WriteFile replaces the file each round, so every case reads a file holding only its own entry.
  for (const auto& c : cases) {
    WriteFile({c.spec});
    const PasswordEntry entry = Read();
    EXPECT_EQ(entry.found, c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(entry.password, c.spec.password) << c.what;
    }
  }
}

TEST_F(PasswordTest, UnreadableFilesFindNothing) {
  EXPECT_FALSE(Read().found);  // no file

  WriteFile({EntrySpec{.user = "ANDERER"}, EntrySpec{}});
  std::string bytes;
  ASSERT_TRUE(mem_.GetFileBytes(kPasswordFile, &bytes));
  // first is the byte offset where the matching second entry begins.
  const std::size_t first = Entry(EntrySpec{.user = "ANDERER"}).size();

  // The matching entry's block cut short by the end of the file.
  ASSERT_TRUE(mem_.SetFileBytes(kPasswordFile, bytes.substr(0, bytes.size() - 2)));
  EXPECT_FALSE(Read().found);
  // Putting the full bytes back and finding the entry proves that the 2-byte cut alone caused the
  // miss.
  ASSERT_TRUE(mem_.SetFileBytes(kPasswordFile, bytes));
  ASSERT_TRUE(Read().found);

  // A header that cannot be read ends the search; so does a block.
  env_.FailReadsFrom("QXA", static_cast<std::int64_t>(first + 10));
  // first + 10 lies inside the second entry's 52-byte header.
  EXPECT_FALSE(Read().found);
  env_.FailReadsFrom("QXA", static_cast<std::int64_t>(first + 52 + 2));
  // first + 54 lies inside the second entry's block, just past its header.
  EXPECT_FALSE(Read().found);
}

TEST_F(PasswordTest, StampRules) {
  // With now at 36000 s, a stamp up to 3600 s old, or one in the future, passes. A stamp 3601 s
  // old, from yesterday, or at the zero date gives message 5, while day numbers 0 and 876582 give
  // message 4. The password dialog opens only once the stamp passes.
  const struct {
    DayNumber date;
    std::int32_t time;
    std::vector<Text> captions;  // after message 1
    bool granted;
  } cases[] = {
      {kToday, kNow - 3600, {}, true},
      {kToday, kNow + 7200, {}, true},
      {kToday + 1, 0, {}, true},
      {kToday, kNow - 3601, {"Meldung 5   "}, false},
      {kToday - 1, 86399, {"Meldung 5   "}, false},
      {kZeroDate, 0, {"Meldung 5   "}, false},
      {0, kNow, {"Meldung 4   "}, false},
      {876582, kNow, {"Meldung 4   "}, false},
  };
  WriteFile({EntrySpec{}});
  for (const auto& c : cases) {
    // A fresh view per case clears recorded boxes and counts; Yes answers message 1, and GEHEIM is
    // the right password.
    view_ = FakeMainView{};
    view_.box_answers = {kBoxYes};
    view_.password_answers = {{true, "GEHEIM"}};
    EXPECT_EQ(Run(c.date, c.time), c.granted) << c.date << ' ' << c.time;
    std::vector<Text> expected = {"Meldung 1   "};
    expected.insert(expected.end(), c.captions.begin(), c.captions.end());
    EXPECT_EQ(Captions(), expected) << c.date << ' ' << c.time;
    EXPECT_EQ(view_.password_requests, c.granted ? 1 : 0);
  }
}

TEST_F(PasswordTest, StaleStampShowsItsDateAndTime) {
  WriteFile({EntrySpec{}});
  // The second box shows the refused stamp: 9*3600 + 5*60 + 7 = 32707 s prints as 09:05.07, and
  // kZeroDate prints as all zeros.
  const struct {
    DayNumber date;
    std::int32_t time;
    const char* line;
  } cases[] = {{kToday - 1, 9 * 3600 + 5 * 60 + 7, "Stand 12.12.2026 09:05.07   "},
               {kZeroDate, 0, "Stand 00.00.0000 00:00.00   "}};
  for (const auto& c : cases) {
    view_ = FakeMainView{};
    view_.box_answers = {kBoxYes};
    EXPECT_FALSE(Run(c.date, c.time));
    ASSERT_EQ(view_.boxes.size(), 2u);
    EXPECT_EQ(view_.boxes[1].text, c.line);
  }
}

TEST_F(PasswordTest, PasswordIsAskedUntilRightOrCancelled) {
  WriteFile({EntrySpec{.password = "GEHEIM "}});  // a trailing blank is not typed
  view_.box_answers = {kBoxYes};
  // The first answer is wrong; the second is trimmed and capitalised to GEHEIM, which matches the
  // stored password without its trailing blank.
  view_.password_answers = {{true, "FALSCH"}, {true, "  geheim  "}};
  EXPECT_TRUE(Run(kToday, kNow));
  EXPECT_EQ(view_.password_requests, 2);
  EXPECT_EQ(view_.beeps, 3);  // message 1, then one before each dialog
  // On success the entry's user name becomes the current user.
  EXPECT_EQ(user_.UserName(), "ADMIN");

  view_ = FakeMainView{};
  view_.box_answers = {kBoxYes};
  // One wrong answer, then the empty queue cancels; both dialogs are counted.
  view_.password_answers = {{true, "FALSCH"}};
  EXPECT_FALSE(Run(kToday, kNow));  // then cancelled
  EXPECT_EQ(view_.password_requests, 2);

  // Letters are typed as capitals: a stored lower-case password never fits.
  WriteFile({EntrySpec{.password = "geheim"}});
  view_ = FakeMainView{};
  view_.box_answers = {kBoxYes};
  view_.password_answers = {{true, "geheim"}};
  EXPECT_FALSE(Run(kToday, kNow));
  // Nothing of any password reached the window.
  for (const auto& box : view_.boxes) EXPECT_EQ(UpperText(box.text).find("GEHEIM"), std::string::npos);
  EXPECT_TRUE(view_.log.lines.empty());
}

TEST_F(PasswordTest, RefusalsBeforeTheDialog) {
  // No entry: the log line and nothing else.
  EXPECT_FALSE(Run(kToday, kNow));
  EXPECT_EQ(view_.log.lines,
            (std::vector<Text>{"Die Kennwort-Datei von PC-CLB konnte nicht gelesen werden!"}));
  EXPECT_TRUE(view_.boxes.empty());

  // Message 1 not answered with Yes; the user is kept all the same.
  WriteFile({EntrySpec{.user = "Admin"}});
  view_ = FakeMainView{};
  // No keeps the password dialog shut, yet user_ already carries the entry's name, spelled as
  // stored.
  view_.box_answers = {kBoxNo};
  EXPECT_FALSE(Run(kToday, kNow));
  EXPECT_EQ(Captions(), (std::vector<Text>{"Meldung 1   "}));
  // Message 1 is asked as a question, which is why box_answers is consumed.
  EXPECT_EQ(view_.boxes[0].kind, BoxKind::kQuestion);
  EXPECT_EQ(view_.password_requests, 0);
  EXPECT_EQ(user_.UserName(), "Admin");

  // Without a message file message 1 is missing (-1), which is no Yes.
  messages_.CloseMessageFile();
  view_ = FakeMainView{};
  view_.box_answers = {kBoxYes};
  EXPECT_FALSE(Run(kToday, kNow));
  EXPECT_EQ(view_.password_requests, 0);
}

TEST_F(PasswordTest, DialogTextIsTrimmedCappedAndCut) {
  FakeMainView view;
  // The blanks around the text are trimmed and letters are capitalised. The result is then cut to
  // 10 characters, so ABC DEFGHIJKL (13 characters) becomes ABC DEFGHI.
  view.password_answers = {{true, "  abc defghijkl  "}, {false, "x"}};
  Text entered;
  ASSERT_TRUE(AskPassword(view, entered));
  EXPECT_EQ(entered, "ABC DEFGHI");
  // The second scripted answer has false first, and AskPassword then reports false whatever text
  // it carries.
  entered = "vorher";
  EXPECT_FALSE(AskPassword(view, entered));
}

}  // namespace
}  // namespace zoz::app
