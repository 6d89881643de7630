// Fixtures of the engine tests: a temporary directory on the native Env, a
// wrapper that makes chosen file calls fail, raw file bytes, small builders.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "storage/engine.h"

namespace zoz::storage::testing {

using platform::IoError;
using platform::IoStatus;

// Counts every transfer and lets a test fail the n-th one of a kind.
class FaultEnv : public platform::EnvWrapper {
 public:
  // Each kind of transfer has its own counter and its own rule; kOps is the number of kinds and
  // sizes both arrays.
  enum Op { kOpen, kCreate, kDelete, kRead, kWrite, kFlush, kTruncate, kSize, kClose, kOps };
  // Calls this class does not override go straight to target through EnvWrapper and are neither
  // counted nor failed.
  explicit FaultEnv(Env* target) : EnvWrapper(target) {}

  // Fails the n-th call of op from now (1 = the next), and with every_after
  // all later ones too, with kind; only for paths containing match.
  void FailAt(Op op, int n, IoError kind, bool every_after = false, std::string match = "") {
    // The rule stores an absolute call number, count_[op] + n. For example, after 4 counted reads,
    // FailAt(kRead, 1) sets at = 5, so the next read fails. The status code is 1000 plus the
    // IoError value. A new FailAt replaces the op's earlier rule, and an empty match is found in
    // every path.
    rule_[op] = Rule{count_[op] + n, every_after, IoStatus(kind, 1000 + static_cast<int>(kind)),
                     std::move(match)};
  }
  void Heal() {
    // A rule with at = 0 never fires in Hit. The counters are kept, so a later FailAt still counts
    // from the current call.
    for (auto& r : rule_) r = Rule{};
  }
  int count(Op op) const { return count_[op]; }

  // Each call is counted, on every path and whether it fails or not. With a match set, the n-th
  // call of the op overall must be on a matching path; otherwise nothing fails unless every_after
  // lets a later matching call fail.
  IoStatus Hit(Op op, const std::string& path) {
    const int n = ++count_[op];
    const Rule& r = rule_[op];
    if (r.at > 0 && (n == r.at || (r.every_after && n > r.at)) &&
        path.find(r.match) != std::string::npos) {
      return r.status;
    }
    return IoStatus::Ok();
  }

  IoStatus OpenFile(const std::string& path, platform::Access access, platform::Share share,
                    std::unique_ptr<platform::File>* file) override;
  IoStatus CreateFile(const std::string& path, std::unique_ptr<platform::File>* file) override;
  // The injected failure is returned before forwarding, so the target never sees the delete.
  IoStatus DeleteFile(const std::string& path) override {
    if (IoStatus s = Hit(kDelete, path); !s.ok()) return s;
    return EnvWrapper::DeleteFile(path);
  }

 private:
  struct Rule {
    int at = 0;
    bool every_after = false;
    IoStatus status;
    std::string match;
  };
  // The counters start at zero at construction and only grow.
  int count_[kOps] = {};
  Rule rule_[kOps];
};

// Wraps every file that FaultEnv opens or creates. ReadAt, WriteAt, Size, Truncate, Flush and
// Close are counted and can fail; Read, Write, Seek, Tell, Lock and Unlock pass through uncounted,
// so a kRead rule affects only ReadAt.
class FaultFile : public platform::File {
 public:
  FaultFile(FaultEnv* env, std::string path, std::unique_ptr<platform::File> inner)
      : env_(env), path_(std::move(path)), inner_(std::move(inner)) {}
  IoStatus ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) override {
    // On an injected failure the inner file is not touched and got is not written here.
    if (IoStatus s = env_->Hit(FaultEnv::kRead, path_); !s.ok()) return s;
    return inner_->ReadAt(pos, buf, n, got);
  }
  IoStatus WriteAt(std::uint64_t pos, const void* buf, std::size_t n, std::size_t* put) override {
    if (IoStatus s = env_->Hit(FaultEnv::kWrite, path_); !s.ok()) return s;
    return inner_->WriteAt(pos, buf, n, put);
  }
  IoStatus Read(void* buf, std::size_t n, std::size_t* got) override { return inner_->Read(buf, n, got); }
  IoStatus Write(const void* buf, std::size_t n, std::size_t* put) override {
    return inner_->Write(buf, n, put);
  }
  IoStatus Seek(std::uint64_t pos) override { return inner_->Seek(pos); }
  IoStatus Tell(std::uint64_t* pos) override { return inner_->Tell(pos); }
  IoStatus Size(std::uint64_t* size) override {
    if (IoStatus s = env_->Hit(FaultEnv::kSize, path_); !s.ok()) return s;
    return inner_->Size(size);
  }
  IoStatus Truncate(std::uint64_t pos) override {
    if (IoStatus s = env_->Hit(FaultEnv::kTruncate, path_); !s.ok()) return s;
    return inner_->Truncate(pos);
  }
  IoStatus Flush() override {
    if (IoStatus s = env_->Hit(FaultEnv::kFlush, path_); !s.ok()) return s;
    return inner_->Flush();
  }
  IoStatus Lock(std::uint64_t offset, std::uint64_t length) override { return inner_->Lock(offset, length); }
  IoStatus Unlock(std::uint64_t offset, std::uint64_t length) override {
    return inner_->Unlock(offset, length);
  }
  IoStatus Close() override {
    // The inner handle is closed first, so an injected Close failure still leaves the real file
    // closed; the injected status takes precedence over the inner one.
    IoStatus inner = inner_->Close();
    if (IoStatus s = env_->Hit(FaultEnv::kClose, path_); !s.ok()) return s;
    return inner;
  }

 private:
  // Not owned: the FaultEnv must outlive every file it wraps.
  FaultEnv* env_;
  std::string path_;
  std::unique_ptr<platform::File> inner_;
};

// The open is counted before the target is asked, and only a successful open is wrapped; on
// failure *file is left as it was.
inline IoStatus FaultEnv::OpenFile(const std::string& path, platform::Access access,
                                   platform::Share share, std::unique_ptr<platform::File>* file) {
  if (IoStatus s = Hit(kOpen, path); !s.ok()) return s;
  std::unique_ptr<platform::File> inner;
  IoStatus s = EnvWrapper::OpenFile(path, access, share, &inner);
  if (s.ok()) *file = std::make_unique<FaultFile>(this, path, std::move(inner));
  return s;
}

inline IoStatus FaultEnv::CreateFile(const std::string& path, std::unique_ptr<platform::File>* file) {
  if (IoStatus s = Hit(kCreate, path); !s.ok()) return s;
  std::unique_ptr<platform::File> inner;
  IoStatus s = EnvWrapper::CreateFile(path, &inner);
  if (s.ok()) *file = std::make_unique<FaultFile>(this, path, std::move(inner));
  return s;
}

// Fills the fixed KeyDescriptions array from index 0 in list order; entries after the list stay
// value-initialised.
inline KeyDescriptions Keys(std::initializer_list<KeyDescription> list) {
  KeyDescriptions keys{};
  std::size_t i = 0;
  for (const KeyDescription& k : list) keys[i++] = k;
  return keys;
}

// Low byte first; negative values go through their two's-complement unsigned form, so Le32(-1) is
// four 0xFF bytes and Le32(0x01020304) is 04 03 02 01.
inline std::string Le32(std::int32_t v) {
  std::string s(4, '\0');
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(u >> (8 * i));
  return s;
}
inline std::string Le16(std::uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// Builds the value from byte at+3 down to byte at. s.at throws std::out_of_range if fewer than at
// + 4 bytes exist.
inline std::int32_t GetLe32(const std::string& s, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(s.at(at + static_cast<std::size_t>(i)));
  return static_cast<std::int32_t>(u);
}
inline int GetLe16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s.at(at)) | (static_cast<unsigned char>(s.at(at + 1)) << 8);
}

// Slots 1 ... n for a fileblock without records, so that keys may refer to
// them (a key referring beyond NumRec is a fault the check reports): the
// closed fileblock's data file gets NumRec n and n zero slots.
inline void ReserveSlots(platform::MemEnv& env, const std::string& data_path, std::int32_t n) {
  // The data file is read as the test sees it: NumRec at byte 8, record length at byte 12, and
  // slot 0 holding the header.
  std::string b;
  ASSERT_TRUE(env.GetFileBytes(data_path, &b)) << data_path;
  const std::int32_t rec_len = GetLe32(b, 12);
  ASSERT_EQ(GetLe32(b, 8), 0) << "records present";
  b.replace(8, 4, Le32(n));
  // The file becomes (n + 1) * rec_len bytes, the header slot plus n zero slots; for example, n =
  // 3 with rec_len = 100 gives 400 bytes.
  b.resize(static_cast<std::size_t>(n + 1) * static_cast<std::size_t>(rec_len), '\0');
  ASSERT_TRUE(env.SetFileBytes(data_path, b));
}

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end.
class TempDir {
 public:
  // The name joins the test run's random seed, this object's address mod 100000 and a process-wide
  // counter. create_directory returns false for an existing name, so a clash moves on to the next
  // counter value, with up to 1000 tries.
  TempDir() {
    namespace fs = std::filesystem;
    static int counter = 0;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
      const fs::path p = base / ("zozstore." + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                 "." + std::to_string(reinterpret_cast<std::uintptr_t>(this) % 100000) + "." +
                                 std::to_string(counter++));
      std::error_code ec;
      if (fs::create_directory(p, ec)) path_ = p.string();
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT needs a void function and cannot be used
    // in a constructor.
    EXPECT_FALSE(path_.empty()) << "no temporary directory";
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
  }

 private:
  std::string path_;
};

#ifdef _WIN32
// On Windows an exclusive handle keeps every other reader out, the tests'
// own look at the raw bytes (Bytes, SetBytes) included. Underneath the
// engine the files are opened shared there; the engine still asks for
// exclusive ones.
class PeekableEnv : public platform::EnvWrapper {
 public:
  PeekableEnv() : EnvWrapper(platform::Env::Default()) {}
  // The share mode the caller asks for is ignored.
  IoStatus OpenFile(const std::string& path, platform::Access access, platform::Share,
                    std::unique_ptr<platform::File>* file) override {
    return target()->OpenFile(path, access, platform::Share::kShared, file);
  }
  IoStatus CreateFile(const std::string& path, std::unique_ptr<platform::File>* file) override {
    // CreateFile takes no share mode, so the created handle is closed and the path reopened shared
    // for read and write; if the close fails, *file is left empty.
    IoStatus s = target()->CreateFile(path, file);
    if (!s.ok()) return s;
    s = (*file)->Close();
    file->reset();
    if (!s.ok()) return s;
    return target()->OpenFile(path, platform::Access::kReadWrite, platform::Share::kShared, file);
  }
};
inline platform::Env* NativeTestEnv() {
  // One PeekableEnv is shared by every test in the process.
  static PeekableEnv env;
  return &env;
}
#else
inline platform::Env* NativeTestEnv() { return platform::Env::Default(); }
#endif

// An engine on a fresh temporary directory.
class StorageTest : public ::testing::Test {
 protected:
  explicit StorageTest(int buffers = 100) : buffers_(buffers) {}

  // The test stops at once unless InitStorage grants exactly the number of buffers asked for.
  void SetUp() override { ASSERT_EQ(st_.InitStorage(kSingleUser, buffers_), buffers_); }

  std::string Path(const std::string& name) const { return dir_ / name; }

  // The file's bytes, read past the engine's exclusive handles.
  std::string Bytes(const std::string& name) {
    // Read with std::ifstream, outside env_, so FaultEnv neither counts nor fails this look.
    std::ifstream in(Path(name), std::ios::binary);
    if (!in) {
      ADD_FAILURE() << "cannot open " << name;
      return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void SetBytes(const std::string& name, const std::string& bytes) {
    std::unique_ptr<platform::File> f;
    // Goes through env_.target(), below FaultEnv, so the write neither triggers rules nor moves
    // the counters tests rely on.
    ASSERT_TRUE(env_.target()->CreateFile(Path(name), &f).ok());
    std::size_t put = 0;
    ASSERT_TRUE(f->WriteAt(0, bytes.data(), bytes.size(), &put).ok());
    ASSERT_TRUE(f->Close().ok());
  }

  // Overwrites bytes of a file at pos.
  void Patch(const std::string& name, std::size_t pos, const std::string& bytes) {
    std::string all = Bytes(name);
    // Short files are padded with zero bytes; for example, patching 4 bytes at position 8 of a
    // 10-byte file yields 12 bytes.
    if (all.size() < pos + bytes.size()) all.resize(pos + bytes.size(), '\0');
    all.replace(pos, bytes.size(), bytes);
    SetBytes(name, all);
  }

  bool Exists(const std::string& name) { return env_.target()->FileExists(Path(name)); }

  // Create and open failures are recorded with EXPECT only, so the returned pointer may be null
  // and callers must check.
  FileBlock* CreateOpen(const std::string& name, std::int32_t rec_len,
                        std::initializer_list<KeyDescription> keys, const OpenMode& mode = {}) {
    st_.CreateFileBlock(Path(name), rec_len, static_cast<int>(keys.size()), Keys(keys));
    EXPECT_TRUE(st_.StoreOk()) << st_.StoreError();
    FileBlock* fb = nullptr;
    st_.OpenFileBlock(fb, Path(name), mode);
    EXPECT_TRUE(st_.StoreOk()) << st_.StoreError();
    return fb;
  }

  // Unlike CreateOpen, this leaves StoreOk/StoreError for the caller to inspect.
  FileBlock* Open(const std::string& name, const OpenMode& mode = {}) {
    FileBlock* fb = nullptr;
    st_.OpenFileBlock(fb, Path(name), mode);
    return fb;
  }

  FileBlockInfo Info(FileBlock* fb) {
    FileBlockInfo info;
    st_.GetFileBlockInfo(fb, &info);
    return info;
  }

  // The declaration order is needed: st_ holds env_, which wraps the native env. Destruction runs
  // in reverse, closing storage first and removing the directory last.
  TempDir dir_;
  FaultEnv env_{NativeTestEnv()};
  Storage st_{env_};
  int buffers_;
};

}  // namespace zoz::storage::testing
