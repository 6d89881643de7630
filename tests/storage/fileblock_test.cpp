// Fileblocks: files and names, the data file's bytes, the free chain,
// create/open/flush/close, the entry checks and the file layer's codes.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "storage/engine.h"
#include "storage/file_names.h"
#include "storage_test_util.h"

namespace zoz::storage::testing {
namespace {

// Drives a Storage engine through the StorageTest fixture and checks fileblocks down to their
// bytes on disk: the data file starts with a 21-byte header slot padded to one record, and the
// index file holds one page per key. Tests build files with CreateFileBlock or CreateOpen, act
// through st_, then read raw bytes back with Bytes and GetLe32, or patch them, to check the layout
// and what open makes of it. Faults come from env_.FailAt, which makes a chosen primitive fail
// with a given platform error, in some tests only on files of one extension. Each call leaves its
// result in StoreError, which the tests read right after the call.
class FileBlockTest : public StorageTest {};

// A record length of 20 is refused and 21 accepted, matching the 21-byte header that fills the
// data file's first slot. With no keys, create writes only that one slot and makes neither an
// index file nor a dialog file.
TEST_F(FileBlockTest, CreateChecksRecordLengthAndWritesOneSlot) {
  st_.CreateFileBlock(Path("A"), 20, 0, Keys({}));
  EXPECT_EQ(st_.StoreError(), err::kRecLenTooSmall);
  EXPECT_FALSE(Exists("A.DAT"));

  st_.CreateFileBlock(Path("A"), 21, 0, Keys({}));
  ASSERT_TRUE(st_.StoreOk());
  EXPECT_EQ(Bytes("A.DAT").size(), 21u);
  EXPECT_FALSE(Exists("A.IX"));
  EXPECT_FALSE(Exists("A.DIA"));
}

// Each key gets one page of (key length + 9) * 62 + 6 bytes, laid out in key order. A 40-byte key
// gives 49 * 62 + 6 = 3044, a 1-byte key gives 626, and keys of 10 and 40 give 1184 + 3044 = 4228.
// The name K is created three times, and each size matches a fresh file.
TEST_F(FileBlockTest, IndexFileSizeFollowsThePageSizes) {
  struct Case {
    std::initializer_list<KeyDescription> keys;
    std::size_t size;
  };
  const Case cases[] = {
      {{{40, false}}, 3044},
      {{{1, false}}, 626},
      {{{10, false}, {40, true}}, 4228},
  };
  for (const Case& c : cases) {
    st_.CreateFileBlock(Path("K"), 30, static_cast<int>(c.keys.size()), Keys(c.keys));
    ASSERT_TRUE(st_.StoreOk());
    EXPECT_EQ(Bytes("K.IX").size(), c.size);
  }
  // Key 2's header of the last case starts at 1184 = (10 + 9) * 62 + 6.
  EXPECT_EQ(GetLe32(Bytes("K.IX"), 1184 + 12), 3044);
}

// The complete bytes of a new fileblock with two keys.
TEST_F(FileBlockTest, FreshFileBlockBytes) {
  st_.CreateFileBlock(Path("F"), 24, 2, Keys({{3, false}, {5, true}}));
  ASSERT_TRUE(st_.StoreOk());

  // Header slot: first free -1, free count 0, record count 0, record length 24, key count 2, then
  // the in-use byte, 21 bytes in all.
  std::string data = Le32(-1) + Le32(0) + Le32(0) + Le32(24) + Le32(2) + std::string(1, '\0');
  // The header is padded with zeros to fill one whole 24-byte record slot.
  data += std::string(3, '\0');
  EXPECT_EQ(Bytes("F.DAT"), data);

  const int page1 = (3 + 9) * 62 + 6;  // 750
  const int page2 = (5 + 9) * 62 + 6;  // 874
  // Each page opens with a 28-byte header: five Le32 fields with the page size at offset 12, the
  // duplicates flag and a zero byte, one more Le32 and Le16(62), so 20 + 2 + 4 + 2 = 28.
  auto header = [](std::int32_t page_size, bool dups) {
    return Le32(-1) + Le32(0) + Le32(0) + Le32(page_size) + Le32(0) +
           std::string{static_cast<char>(dups ? 1 : 0), '\0'} + Le32(0) + Le16(62);
  };
  std::string index = header(page1, false);
  // The rest of each page is zeros: page size minus the 28 header bytes.
  index += std::string(static_cast<std::size_t>(page1) - 28, '\0');
  index += header(page2, true);
  index += std::string(static_cast<std::size_t>(page2) - 28, '\0');
  EXPECT_EQ(Bytes("F.IX"), index);
}

// A record and a key are written first, so any create that touched the files before refusing would
// alter bytes the loop compares.
TEST_F(FileBlockTest, CreateRefusesBadKeysBeforeTouchingAnything) {
  st_.CreateFileBlock(Path("E"), 40, 1, Keys({{8, false}}));
  ASSERT_TRUE(st_.StoreOk());
  FileBlock* fb = Open("E");
  std::int32_t ref = 0;
  const std::string rec(40, 'r');
  st_.AddRecord(fb, ref, rec.data(), rec.size());
  st_.AddKey(fb, 1, ref, "key");
  st_.CloseFileBlock(fb);
  const std::string data = Bytes("E.DAT");
  const std::string index = Bytes("E.IX");

  struct Case {
    int num_keys;
    KeyDescriptions keys;
    std::int32_t error;
  };
  // 21 keys exceeds the key limit; a zero-length key and a 41-byte key with 40-byte records are
  // both bad lengths.
  const Case cases[] = {
      {21, Keys({}), err::kTooManyKeys},
      {2, Keys({{8, false}, {0, false}}), err::kBadKeyLength},
      {1, Keys({{41, false}}), err::kBadKeyLength},
  };
  for (const Case& c : cases) {
    st_.CreateFileBlock(Path("E"), 40, c.num_keys, c.keys);
    EXPECT_EQ(st_.StoreError(), c.error);
    EXPECT_EQ(Bytes("E.DAT"), data);
    EXPECT_EQ(Bytes("E.IX"), index);
  }
  // A later failing check overrides an earlier one.
  st_.CreateFileBlock(Path("E"), 20, 21, Keys({}));
  // Record length 20 alone gives kRecLenTooSmall, as the first test shows; with 21 keys as well,
  // the key-count code is the one reported, and the data file still keeps its bytes.
  EXPECT_EQ(st_.StoreError(), err::kTooManyKeys);
  EXPECT_EQ(Bytes("E.DAT"), data);
}

// The first write to the index file fails with a full disk. Whatever create had made by then is
// removed, so neither file is left behind.
TEST_F(FileBlockTest, CreateFailingHalfwayLeavesNoFiles) {
  env_.FailAt(FaultEnv::kWrite, 1, IoError::kDiskFull, true, ".IX");
  st_.CreateFileBlock(Path("H"), 30, 1, Keys({{4, false}}));
  EXPECT_EQ(st_.StoreError(), err::kIoError);
  EXPECT_FALSE(Exists("H.DAT"));
  EXPECT_FALSE(Exists("H.IX"));
}

// A semicolon splits the name into a data part and an index part. The index name comes from the
// second part, the data and dialog names from the first, and a third part is ignored. Only the
// last path component's extension is replaced, so dots in directory names survive, and a trailing
// dot is replaced as well.
TEST(FileNamesTest, ExtensionsAreForcedPerPart) {
  struct Case {
    const char* name;
    const char* data;
    const char* index;
    const char* dialog;
  };
  const Case cases[] = {
      {"C:\\D\\M001;C:\\D\\M001K", "C:\\D\\M001.DAT", "C:\\D\\M001K.IX", "C:\\D\\M001.DIA"},
      {"X;Y", "X.DAT", "Y.IX", "X.DIA"},
      {"X.OLD", "X.DAT", "X.IX", "X.DIA"},
      {"C:\\A.B\\X", "C:\\A.B\\X.DAT", "C:\\A.B\\X.IX", "C:\\A.B\\X.DIA"},
      {"/tmp/a.b/x", "/tmp/a.b/x.DAT", "/tmp/a.b/x.IX", "/tmp/a.b/x.DIA"},
      {"X;Y;Z", "X.DAT", "Y.IX", "X.DIA"},
      {"X.", "X.DAT", "X.IX", "X.DIA"},
  };
  for (const Case& c : cases) {
    detail::FileNames names;
    ASSERT_TRUE(detail::MakeFileNames(c.name, "DAT", "IX", "DIA", &names).ok()) << c.name;
    EXPECT_EQ(names.data, c.data);
    EXPECT_EQ(names.index, c.index);
    EXPECT_EQ(names.dialog, c.dialog);
  }
}

// A 121-character base plus .DAT makes 125 characters and passes. One more character would make
// the data name 126 long, and MakeFileNames then fails with kPathNotFound instead of cutting the
// extension.
TEST(FileNamesTest, LongNamesFailInsteadOfLosingTheExtension) {
  detail::FileNames names;
  const std::string ok_name(121, 'n');  // + ".DAT" = 125
  EXPECT_TRUE(detail::MakeFileNames(ok_name, "DAT", "IX", "DIA", &names).ok());
  EXPECT_EQ(detail::MakeFileNames(ok_name + "n", "DAT", "IX", "DIA", &names).code(),
            err::kPathNotFound);
}

// The index extension is cut to three characters, so "idxx" becomes "idx", and the lowercase
// extensions are used on disk as given. Opening M.old drops the given extension and finds the data
// file under the configured one.
TEST_F(FileBlockTest, ExtensionSettingsApplyAndAreCut) {
  st_.SetDataExtension("dat");
  st_.SetIndexExtension("idxx");
  EXPECT_EQ(st_.IndexExtension(), "idx");
  st_.CreateFileBlock(Path("M"), 100, 1, Keys({{10, false}}));
  ASSERT_TRUE(st_.StoreOk());
  EXPECT_TRUE(Exists("M.dat"));
  EXPECT_TRUE(Exists("M.idx"));
  FileBlock* fb = Open("M.old");
  ASSERT_TRUE(st_.StoreOk());
  EXPECT_EQ(Info(fb).data_file, Path("M.dat"));
  st_.CloseFileBlock(fb);
}

// Record deletion goes through DeleteVariableRecord (one-section records).
TEST_F(FileBlockTest, FreeChainOrderAndReuse) {
  FileBlock* fb = CreateOpen("C", 21, {});
  const std::string zeros(21, '\0');
  std::int32_t ref = 0;
  for (int i = 1; i <= 8; ++i) {
    st_.AddRecord(fb, ref, zeros.data(), zeros.size());
    ASSERT_EQ(ref, i);
  }
  // Deleting 5 and then 7 pushes each onto the front of the chain, so 7 becomes the head and its
  // slot links to 5.
  st_.DeleteVariableRecord(fb, 5);
  st_.DeleteVariableRecord(fb, 7);
  ASSERT_TRUE(st_.StoreOk());
  FileBlockInfo info = Info(fb);
  EXPECT_EQ(info.first_free, 7);
  EXPECT_EQ(info.num_free, 2);
  st_.FlushFileBlock(fb);
  const std::string data = Bytes("C.DAT");
  // Slot n starts at n * 21 because slot 0 is the header. A freed slot's first four bytes hold the
  // next free reference, and -1 ends the chain. The record count at offset 8 stays 8 because freed
  // slots still count.
  EXPECT_EQ(GetLe32(data, 0), 7);
  EXPECT_EQ(GetLe32(data, 4), 2);
  EXPECT_EQ(GetLe32(data, 8), 8);
  EXPECT_EQ(GetLe32(data, 7 * 21), 5);
  EXPECT_EQ(GetLe32(data, 5 * 21), -1);

  // Allocation takes the chain head first, 7 and then 5, and appends slot 9 only once the chain is
  // empty.
  st_.AddRecord(fb, ref, zeros.data(), zeros.size());
  EXPECT_EQ(ref, 7);
  st_.AddRecord(fb, ref, zeros.data(), zeros.size());
  EXPECT_EQ(ref, 5);
  st_.AddRecord(fb, ref, zeros.data(), zeros.size());
  EXPECT_EQ(ref, 9);
  st_.CloseFileBlock(fb);
}

TEST_F(FileBlockTest, CorruptFreeLinkFailsAllocationWithoutChange) {
  // Each link is one the allocator refuses: 0 is the header slot, 9 lies past the four records,
  // and -2 is negative but not the -1 end mark.
  for (std::int32_t bad_link : {0, 9, -2}) {
    FileBlock* fb = CreateOpen("L", 21, {});
    const std::string zeros(21, '\0');
    std::int32_t ref = 0;
    for (int i = 0; i < 4; ++i) st_.AddRecord(fb, ref, zeros.data(), zeros.size());
    st_.DeleteVariableRecord(fb, 2);
    st_.CloseFileBlock(fb);
    // The link in freed slot 2 is overwritten after close, so the engine first meets it when it
    // reopens the file.
    Patch("L.DAT", 2 * 21, Le32(bad_link));
    const std::string before = Bytes("L.DAT");

    fb = Open("L");
    ASSERT_TRUE(st_.StoreOk());
    st_.AddRecord(fb, ref, zeros.data(), zeros.size());
    // The failed allocation leaves the chain head, the record count and, after close, every byte
    // of the data file unchanged.
    EXPECT_EQ(st_.StoreError(), err::kFreeChainCorrupt) << bad_link;
    EXPECT_EQ(Info(fb).first_free, 2);
    EXPECT_EQ(Info(fb).num_rec, 4);
    st_.CloseFileBlock(fb);
    EXPECT_EQ(Bytes("L.DAT"), before);
  }
}

TEST_F(FileBlockTest, InUseMarksUnflushedChanges) {
  FileBlock* fb = CreateOpen("U", 30, {{6, false}});
  const std::string rec(30, 'x');
  std::int32_t ref = 0;
  st_.AddRecord(fb, ref, rec.data(), rec.size());
  // Byte 20 of the data file is the in-use flag. AddRecord writes it to disk at once, before any
  // flush.
  EXPECT_EQ(Bytes("U.DAT")[20], 1);
  st_.FlushFileBlock(fb);
  EXPECT_EQ(Bytes("U.DAT")[20], 0);
  // Overwriting a record is no change of the structure.
  st_.PutRecord(fb, ref, rec.data(), rec.size());
  EXPECT_EQ(Bytes("U.DAT")[20], 0);
  st_.AddKey(fb, 1, ref, "k");
  EXPECT_EQ(Bytes("U.DAT")[20], 1);

  // A process that ends now leaves the fileblock marked.
  const std::string crashed = Bytes("U.DAT");
  st_.CloseFileBlock(fb);
  EXPECT_EQ(Bytes("U.DAT")[20], 0);
  // Writing back the bytes captured before close puts the set flag on disk again, and open refuses
  // a fileblock found in that state.
  SetBytes("U.DAT", crashed);
  EXPECT_EQ(Open("U"), nullptr);
  EXPECT_EQ(st_.StoreError(), err::kNotClosedProperly);
}

TEST_F(FileBlockTest, FlushWritesTheIndexBeforeClearingInUse) {
  FileBlock* fb = CreateOpen("W", 30, {{6, false}});
  st_.AddKey(fb, 1, 1, "k");
  env_.FailAt(FaultEnv::kFlush, 1, IoError::kOther, false, ".IX");
  st_.FlushFileBlock(fb);
  EXPECT_EQ(st_.StoreError(), err::kIoError);
  // The failed index flush leaves the data file's flag set. The retry succeeds and only then is
  // the flag cleared.
  EXPECT_EQ(Bytes("W.DAT")[20], 1);
  st_.FlushFileBlock(fb);
  EXPECT_TRUE(st_.StoreOk());
  EXPECT_EQ(Bytes("W.DAT")[20], 0);
  st_.CloseFileBlock(fb);
}

// Each flush forces the files written since the one before, and no other:
// a record added without a key leaves the index file alone.
TEST_F(FileBlockTest, FlushForcesOnlyFilesWrittenSinceTheLastOne) {
  FileBlock* fb = CreateOpen("F", 30, {{6, false}});
  // Counts the flush calls that reach env_ during one FlushFileBlock.
  const auto flushes = [&] {
    const int before = env_.count(FaultEnv::kFlush);
    st_.FlushFileBlock(fb);
    EXPECT_TRUE(st_.StoreOk()) << st_.StoreError();
    return env_.count(FaultEnv::kFlush) - before;
  };
  std::int32_t ref = 0;
  st_.AddRecord(fb, ref, std::string(30, 'a').data(), 30);
  st_.AddKey(fb, 1, ref, "a");
  EXPECT_EQ(flushes(), 2);  // index, then data
  st_.AddRecord(fb, ref, std::string(30, 'b').data(), 30);
  EXPECT_EQ(flushes(), 1);  // the data file only
  st_.AddKey(fb, 1, ref, "b");
  env_.FailAt(FaultEnv::kFlush, 1, IoError::kOther, false, ".IX");
  st_.FlushFileBlock(fb);
  EXPECT_EQ(st_.StoreError(), err::kIoError);  // the index was written: its flush is due
  EXPECT_EQ(flushes(), 2);                     // and stays due after the failure
  st_.CloseFileBlock(fb);
}

TEST_F(FileBlockTest, OpenFailures) {
  FileBlock* fb = Open("missing");
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(st_.StoreError(), err::kFileNotFound);

  st_.CreateFileBlock(Path("I"), 30, 1, Keys({{6, false}}));
  // A fileblock whose index file is missing is reported as not closed properly, not as not found.
  ASSERT_TRUE(env_.target()->DeleteFile(Path("I.IX")).ok());
  EXPECT_EQ(Open("I"), nullptr);
  EXPECT_EQ(st_.StoreError(), err::kNotClosedProperly);
}

TEST_F(FileBlockTest, OpenMapsPlatformFailures) {
  st_.CreateFileBlock(Path("P"), 30, 1, Keys({{6, false}}));
  struct Case {
    IoError kind;
    const char* file;
    std::int32_t error;
  };
  // Each case fails the first open of one file and checks the engine code it becomes. Codes differ
  // by file: access denied on the index file reads as kNotClosedProperly.
  const Case cases[] = {
      {IoError::kFileNotFound, ".DAT", err::kFileNotFound},
      {IoError::kPathNotFound, ".DAT", err::kPathNotFound},
      {IoError::kTooManyOpenFiles, ".DAT", err::kTooManyOpenFiles},
      {IoError::kNoMemory, ".DAT", err::kInvalidAccess},
      {IoError::kSharingViolation, ".DAT", err::kIoError},
      {IoError::kAccessDenied, ".IX", err::kNotClosedProperly},
      {IoError::kTooManyOpenFiles, ".IX", err::kTooManyOpenFiles},
  };
  for (const Case& c : cases) {
    env_.FailAt(FaultEnv::kOpen, 1, c.kind, true, c.file);
    EXPECT_EQ(Open("P"), nullptr);
    EXPECT_EQ(st_.StoreError(), c.error) << c.file << " " << static_cast<int>(c.kind);
    env_.Heal();
  }
  FileBlock* fb = Open("P");
  ASSERT_NE(fb, nullptr);
  // A read failing with an invalid handle becomes kBadFileHandle. LastIoFailure keeps the
  // primitive and the platform error of that failure.
  env_.FailAt(FaultEnv::kRead, 1, IoError::kInvalidHandle);
  char rec[30];
  std::int32_t ref = 0;
  st_.AddRecord(fb, ref, std::string(30, 'a').data(), 30);
  st_.GetRecord(fb, ref, rec, sizeof rec);
  EXPECT_EQ(st_.StoreError(), err::kBadFileHandle);
  EXPECT_EQ(st_.LastIoFailure().primitive, IoPrimitive::kRead);
  EXPECT_EQ(st_.LastIoFailure().kind, IoError::kInvalidHandle);
  env_.FailAt(FaultEnv::kRead, 1, IoError::kOther);
  st_.GetRecord(fb, ref, rec, sizeof rec);
  EXPECT_EQ(st_.StoreError(), err::kIoError);
  st_.CloseFileBlock(fb);

  // On a read-only fileblock an I/O error is reported as 10397.
  fb = Open("P", {.read_only = true});
  env_.FailAt(FaultEnv::kRead, 1, IoError::kOther);
  st_.GetRecord(fb, 1, rec, sizeof rec);
  EXPECT_EQ(st_.StoreError(), err::kSharedIoError);
  st_.CloseFileBlock(fb);
}

// A flush that fails with too many open files still ends with StoreOk, and the record can be read
// afterwards.
TEST_F(FileBlockTest, FlushWithoutHandlesReopensTheFile) {
  FileBlock* fb = CreateOpen("R", 30, {});
  std::int32_t ref = 0;
  st_.AddRecord(fb, ref, std::string(30, 'a').data(), 30);
  env_.FailAt(FaultEnv::kFlush, 1, IoError::kTooManyOpenFiles);
  st_.FlushFileBlock(fb);
  EXPECT_TRUE(st_.StoreOk()) << st_.StoreError();
  char rec[30];
  st_.GetRecord(fb, ref, rec, sizeof rec);
  EXPECT_TRUE(st_.StoreOk());
  st_.CloseFileBlock(fb);
}

TEST_F(FileBlockTest, CloseFailureStillCloses) {
  FileBlock* fb = CreateOpen("Q", 30, {{4, false}});
  st_.AddKey(fb, 1, 1, "a");
  // A write failure during close is reported as kCloseFailed. Close still sets the caller's
  // pointer to null, and the ExitStorage that follows succeeds.
  env_.FailAt(FaultEnv::kWrite, 1, IoError::kDiskFull, true);
  st_.CloseFileBlock(fb);
  EXPECT_EQ(st_.StoreError(), err::kCloseFailed);
  EXPECT_EQ(fb, nullptr);
  env_.Heal();
  st_.ExitStorage();
  EXPECT_TRUE(st_.StoreOk());
}

TEST_F(FileBlockTest, DialogFileRulesAtOpen) {
  st_.CreateFileBlock(Path("D"), 30, 0, Keys({}));
  // A left-over empty dialog file is removed by an ordinary open ...
  SetBytes("D.DIA", std::string(1, '\0'));
  FileBlock* fb = Open("D");
  ASSERT_NE(fb, nullptr);
  EXPECT_FALSE(Exists("D.DIA"));
  st_.CloseFileBlock(fb);
  // ... but kept by a read-only one.
  SetBytes("D.DIA", std::string(1, '\0'));
  fb = Open("D", {.read_only = true});
  ASSERT_NE(fb, nullptr);
  EXPECT_TRUE(Exists("D.DIA"));
  st_.CloseFileBlock(fb);
  // A log that was not replayed is never thrown away.
  const std::string log = std::string(1, '\0') + Le16(1000) + std::string(34, '\0');
  SetBytes("D.DIA", log);
  // An ordinary open of this file fails with kLogReplayFailed and a read-only open with
  // kDialogNeedsRecovery; neither changes the file.
  EXPECT_EQ(Open("D"), nullptr);
  EXPECT_EQ(st_.StoreError(), err::kLogReplayFailed);
  EXPECT_EQ(Open("D", {.read_only = true}), nullptr);
  EXPECT_EQ(st_.StoreError(), err::kDialogNeedsRecovery);
  EXPECT_EQ(Bytes("D.DIA"), log);
  // A station table holds no log.
  SetBytes("D.DIA", std::string(1, '\0') + Le16(2000) + std::string(2, '\0'));
  fb = Open("D");
  ASSERT_NE(fb, nullptr) << st_.StoreError();
  st_.CloseFileBlock(fb);
  // A save-mode open needs the dialog file; read-only it cannot be made.
  ASSERT_FALSE(Exists("D.DIA"));
  EXPECT_EQ(Open("D", {.read_only = true, .net = true}), nullptr);
  EXPECT_EQ(st_.StoreError(), err::kDialogNeedsRecovery);
  // A save-mode open creates a new dialog file one byte long.
  fb = Open("D", {.save_mode = true});
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(Bytes("D.DIA").size(), 1u);
  st_.CloseFileBlock(fb);
}

// Before InitStorage, every call, ExitStorage included, fails with kNotStarted. InitStorage
// returns the requested buffer count on success and 0 on failure: 7 buffers are too few, 8 and 100
// are accepted, and lock mode 1 is refused. A second init fails until ExitStorage has run.
TEST(EngineLifecycleTest, InitAndExitChecks) {
  FaultEnv env(platform::Env::Default());
  Storage st(env);
  FileBlock* fb = nullptr;
  st.OpenFileBlock(fb, "x", {});
  EXPECT_EQ(st.StoreError(), err::kNotStarted);
  st.ExitStorage();
  EXPECT_EQ(st.StoreError(), err::kNotStarted);
  EXPECT_EQ(st.InitStorage(kSingleUser, 7), 0);
  EXPECT_EQ(st.StoreError(), err::kTooFewBuffersRequested);
  EXPECT_EQ(st.InitStorage(1, 100), 0);
  EXPECT_EQ(st.StoreError(), err::kBadLockMode);
  EXPECT_EQ(st.InitStorage(kSingleUser, 100), 100);
  EXPECT_TRUE(st.StoreOk());
  EXPECT_EQ(st.InitStorage(kSingleUser, 100), 0);
  EXPECT_EQ(st.StoreError(), err::kAlreadyStarted);
  st.ExitStorage();
  EXPECT_TRUE(st.StoreOk());
  EXPECT_EQ(st.InitStorage(kSingleUser, 8), 8);
}

TEST_F(FileBlockTest, EntryChecks) {
  FileBlock* fb = CreateOpen("G", 30, {{4, false}});
  char rec[30] = {};
  std::int32_t ref = 0;
  Key key;

  // CloseFileBlock takes the pointer by reference and sets it to null, so passing a null pointer
  // is the invalid-handle case.
  FileBlock* null_fb = nullptr;
  st_.CloseFileBlock(null_fb);
  EXPECT_EQ(st_.StoreError(), err::kInvalidHandle);
  st_.GetRecord(nullptr, 1, rec, sizeof rec);
  EXPECT_EQ(st_.StoreError(), err::kInvalidHandle);

  // Key numbers start at 1, so with a single key both 0 and 2 are refused.
  st_.NextKey(fb, 0, ref, key);
  EXPECT_EQ(st_.StoreError(), err::kBadKeyNumber);
  st_.AddKey(fb, 2, 1, "a");
  EXPECT_EQ(st_.StoreError(), err::kBadKeyNumber);

  // A copy taken before close still points at the closed fileblock, and both calls below reject
  // it.
  FileBlock* stale = fb;
  st_.CloseFileBlock(fb);
  EXPECT_EQ(fb, nullptr);
  st_.CloseFileBlock(stale);
  EXPECT_EQ(st_.StoreError(), err::kInvalidHandle);
  st_.AddRecord(stale, ref, rec, sizeof rec);
  EXPECT_EQ(st_.StoreError(), err::kInvalidHandle);

  fb = Open("G", {.read_only = true});
  st_.AddRecord(fb, ref, rec, sizeof rec);
  EXPECT_EQ(st_.StoreError(), err::kReadOnly);
  st_.AddKey(fb, 1, 1, "a");
  EXPECT_EQ(st_.StoreError(), err::kReadOnly);
  // NoLocks opens read-only.
  FileBlock* no_locks = nullptr;
  st_.CloseFileBlock(fb);
  no_locks = Open("G", {.no_locks = true});
  st_.AddRecord(no_locks, ref, rec, sizeof rec);
  EXPECT_EQ(st_.StoreError(), err::kReadOnly);
  st_.CloseFileBlock(no_locks);

  // A handle of another engine is no handle here.
  FaultEnv env2(platform::Env::Default());
  // A handle is checked against the engine that opened it, so the second Storage rejects one
  // opened by st_.
  Storage other(env2);
  other.InitStorage(kSingleUser, 8);
  fb = Open("G");
  other.GetRecord(fb, 1, rec, sizeof rec);
  EXPECT_EQ(other.StoreError(), err::kInvalidHandle);
  EXPECT_FALSE(other.FileBlockOpen(fb));
  EXPECT_TRUE(st_.FileBlockOpen(fb));

  // FileBlockOpenKeepStatus answers whether fb is open without replacing the kKeyNotFound left by
  // FindKey.
  st_.FindKey(fb, 1, ref, "zz");
  EXPECT_EQ(st_.StoreError(), err::kKeyNotFound);
  EXPECT_TRUE(st_.FileBlockOpenKeepStatus(fb));
  EXPECT_EQ(st_.StoreError(), err::kKeyNotFound);
  st_.CloseFileBlock(fb);
  EXPECT_FALSE(st_.FileBlockOpen(fb));
}

TEST_F(FileBlockTest, RecordReferencesAndBufferSizes) {
  FileBlock* fb = CreateOpen("S", 30, {});
  const std::string rec(30, 'r');
  std::int32_t ref = 0;
  st_.AddRecord(fb, ref, rec.data(), rec.size());
  st_.AddRecord(fb, ref, rec.data(), rec.size());
  char buf[40];
  struct Case {
    std::int32_t ref;
    std::int32_t get_error;
    std::int32_t put_error;
  };
  // Reference 0 names the header slot: Get reports it out of range, while Put has a code of its
  // own. Past the two records, Get reports a read beyond the end and Put reports out of range.
  const Case cases[] = {
      {0, err::kRefOutOfRange, err::kPutRefZero},
      {-1, err::kRefOutOfRange, err::kRefOutOfRange},
      {3, err::kReadBeyondEnd, err::kRefOutOfRange},
      {INT32_MAX, err::kReadBeyondEnd, err::kRefOutOfRange},
  };
  for (const Case& c : cases) {
    st_.GetRecord(fb, c.ref, buf, sizeof buf);
    EXPECT_EQ(st_.StoreError(), c.get_error) << c.ref;
    st_.PutRecord(fb, c.ref, rec.data(), rec.size());
    EXPECT_EQ(st_.StoreError(), c.put_error) << c.ref;
  }
  // Three 30-byte slots, the header plus two records, so no failed Put extended the file.
  EXPECT_EQ(Bytes("S.DAT").size(), 90u);

  // The caller's buffer bounds every transfer.
  std::memset(buf, '-', sizeof buf);
  // A 10-byte buffer is shorter than the 30-byte record. The call reports kRecordSize yet fills
  // exactly those 10 bytes and leaves the 11th untouched.
  st_.GetRecord(fb, 1, buf, 10);
  EXPECT_EQ(st_.StoreError(), err::kRecordSize);
  EXPECT_EQ(std::string(buf, 11), std::string(10, 'r') + "-");
  // Lengths below the record length are refused by both add and put, and the record count stays 2.
  st_.AddRecord(fb, ref, rec.data(), 29);
  EXPECT_EQ(st_.StoreError(), err::kRecordSize);
  st_.PutRecord(fb, 1, rec.data(), 29);
  EXPECT_EQ(st_.StoreError(), err::kRecordSize);
  EXPECT_EQ(Info(fb).num_rec, 2);
  // A larger buffer is accepted: 30 bytes are copied and the rest keeps its '-' fill.
  st_.GetRecord(fb, 2, buf, sizeof buf);
  EXPECT_TRUE(st_.StoreOk());
  EXPECT_EQ(std::string(buf, 31), rec + "-");
  st_.CloseFileBlock(fb);
}

// The hook lambda captures nothing, so it reaches the test's log through this global, which is set
// only while the hook can be called.
struct HookLog {
  std::string calls;
};
HookLog* g_hook_log = nullptr;

TEST_F(FileBlockTest, RecordHookPhases) {
  FileBlock* fb = CreateOpen("K", 30, {});
  HookLog log;
  g_hook_log = &log;
  const std::string rec(30, 'r');
  std::int32_t ref = 0;
  st_.AddRecord(fb, ref, rec.data(), rec.size());
  st_.SetRecordHook(
      fb,
      [](const void*, std::size_t len, int phase, std::uint32_t user) {
        g_hook_log->calls += std::to_string(phase) + ":" + std::to_string(len) + ":" +
                             std::to_string(user) + " ";
      },
      7);
  st_.PutRecord(fb, ref, rec.data(), rec.size());
  char buf[30];
  st_.GetRecord(fb, ref, buf, sizeof buf);
  const std::string long_rec(100, 'v');
  st_.AddVariableRecord(fb, ref, long_rec.data(), long_rec.size());
  // Each call appends phase:length:user. The 7 given to SetRecordHook comes back as the user
  // value, and the AddRecord made before the hook was set adds nothing.
  EXPECT_EQ(log.calls, "0:30:7 1:30:7 1:30:7 0:100:7 1:100:7 ");
  g_hook_log = nullptr;
  st_.CloseFileBlock(fb);
}

}  // namespace
}  // namespace zoz::storage::testing
