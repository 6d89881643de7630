// A small in-memory Env for the storage tests: files are byte strings in a
// map, names compare exactly. Only the file calls are served.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace zoz::storage::testing {

// Keeps each file as a shared byte string under its exact path. Tests read or plant bytes with Get
// and Put while the engine reaches the same strings through MemFile handles. Calls unrelated to
// files return fixed answers.
class ImageEnv : public platform::Env {
 public:
  // Handles share these strings with the map, so a write through a handle shows up in Get at once.
  std::map<std::string, std::shared_ptr<std::string>> files;

  // Installs a new string: a handle already open on this path keeps the old one and no longer sees
  // the path's bytes.
  void Put(const std::string& path, std::string bytes) {
    files[path] = std::make_shared<std::string>(std::move(bytes));
  }
  // A missing file reads as an empty string, just like an empty file.
  std::string Get(const std::string& path) const {
    auto it = files.find(path);
    return it == files.end() ? std::string() : *it->second;
  }

  // Access and sharing modes are ignored, so several handles can be open on one file at the same
  // time.
  platform::IoStatus OpenFile(const std::string& path, platform::Access, platform::Share,
                              std::unique_ptr<platform::File>* file) override {
    auto it = files.find(path);
    if (it == files.end()) return {platform::IoError::kFileNotFound, 2};
    *file = std::make_unique<MemFile>(it->second);
    return {};
  }
  // Always starts from a new empty string, replacing any file at that path, while handles on the
  // old file keep its bytes.
  platform::IoStatus CreateFile(const std::string& path, std::unique_ptr<platform::File>* file) override {
    auto bytes = std::make_shared<std::string>();
    files[path] = bytes;
    *file = std::make_unique<MemFile>(bytes);
    return {};
  }
  platform::IoStatus DeleteFile(const std::string& path) override {
    return files.erase(path) ? platform::IoStatus() : platform::IoStatus(platform::IoError::kFileNotFound, 2);
  }
  // The same string moves to the new name and replaces any file already there, so open handles
  // keep working on it.
  platform::IoStatus RenameFile(const std::string& from, const std::string& to) override {
    auto it = files.find(from);
    if (it == files.end()) return {platform::IoError::kFileNotFound, 2};
    auto bytes = it->second;
    files.erase(it);
    files[to] = bytes;
    return {};
  }
  // No directories are modelled: searches find nothing and every directory counts as present.
  std::vector<platform::DirEntry> FindFiles(const std::string&, unsigned) override { return {}; }
  bool FileExists(const std::string& path) override { return files.count(path) != 0; }
  bool DirectoryExists(const std::string&) override { return true; }
  platform::IoStatus GetFileSize(const std::string& path, std::uint64_t* size) override {
    auto it = files.find(path);
    if (it == files.end()) return {platform::IoError::kFileNotFound, 2};
    *size = it->second->size();
    return {};
  }
  platform::IoStatus CreateDirectories(const std::string&) override { return {}; }
  std::string GetCurrentDirectory() override { return "/"; }
  platform::IoStatus SetCurrentDirectory(const std::string&) override { return {}; }
  platform::IoStatus FreeSpace(const std::string&, std::uint64_t* bytes) override {
    *bytes = 1ull << 40;
    return {};
  }
  // Configuration and registry reads give back the default or report nothing found, and registry
  // writes report failure.
  std::string ReadIniString(const std::string&, const std::string&, const std::string&,
                            const std::string& def) override {
    return def;
  }
  bool ReadRegistryString(platform::RegistryRoot, const std::string&, const std::string&,
                          std::string*) override {
    return false;
  }
  bool WriteRegistryString(platform::RegistryRoot, const std::string&, const std::string&,
                           const std::string&) override {
    return false;
  }
  platform::LocalTime Now() override { return {}; }
  void SleepMs(int) override {}
  std::vector<std::string> CommandLineArgs() override { return {}; }
  std::string ExecutablePath() override { return "/zozaziror"; }
  bool TopLevelWindowPresent(const std::string&) override { return false; }

 private:
  // A handle on one shared string, with its own position for Read and Write. Close drops the
  // string, and calls that need it then return Bad.
  class MemFile : public platform::File {
   public:
    explicit MemFile(std::shared_ptr<std::string> bytes) : bytes_(std::move(bytes)) {}
    // Reading at or past the end succeeds with zero bytes, and a read that crosses the end is cut
    // to what remains.
    platform::IoStatus ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) override {
      if (!bytes_) return Bad();
      *got = 0;
      if (pos < bytes_->size()) {
        *got = std::min<std::size_t>(n, bytes_->size() - static_cast<std::size_t>(pos));
        std::memcpy(buf, bytes_->data() + pos, *got);
      }
      return {};
    }
    platform::IoStatus WriteAt(std::uint64_t pos, const void* buf, std::size_t n, std::size_t* put) override {
      if (!bytes_) return Bad();
      // A write past the end first grows the string, filling any gap with zero bytes.
      if (bytes_->size() < pos + n) bytes_->resize(static_cast<std::size_t>(pos + n), '\0');
      std::memcpy(bytes_->data() + pos, buf, n);
      *put = n;
      return {};
    }
    // The position advances only by the number of bytes actually transferred.
    platform::IoStatus Read(void* buf, std::size_t n, std::size_t* got) override {
      platform::IoStatus st = ReadAt(pos_, buf, n, got);
      if (st.ok()) pos_ += *got;
      return st;
    }
    platform::IoStatus Write(const void* buf, std::size_t n, std::size_t* put) override {
      platform::IoStatus st = WriteAt(pos_, buf, n, put);
      if (st.ok()) pos_ += *put;
      return st;
    }
    // Any position is accepted, even past the end, and it is stored even on a closed handle, which
    // still reports Bad.
    platform::IoStatus Seek(std::uint64_t pos) override {
      pos_ = pos;
      return bytes_ ? platform::IoStatus() : Bad();
    }
    platform::IoStatus Tell(std::uint64_t* pos) override {
      *pos = pos_;
      return bytes_ ? platform::IoStatus() : Bad();
    }
    platform::IoStatus Size(std::uint64_t* size) override {
      if (!bytes_) return Bad();
      *size = bytes_->size();
      return {};
    }
    platform::IoStatus Truncate(std::uint64_t pos) override {
      if (!bytes_) return Bad();
      bytes_->resize(static_cast<std::size_t>(pos), '\0');
      return {};
    }
    platform::IoStatus Flush() override { return bytes_ ? platform::IoStatus() : Bad(); }
    // Locks are not modelled and always succeed, even on a closed handle.
    platform::IoStatus Lock(std::uint64_t, std::uint64_t) override { return {}; }
    platform::IoStatus Unlock(std::uint64_t, std::uint64_t) override { return {}; }
    // A second Close fails, as does every later call except Lock and Unlock.
    platform::IoStatus Close() override {
      if (!bytes_) return Bad();
      bytes_.reset();
      return {};
    }

   private:
    static platform::IoStatus Bad() { return {platform::IoError::kInvalidHandle, 6}; }
    std::shared_ptr<std::string> bytes_;
    std::uint64_t pos_ = 0;
  };
};

}  // namespace zoz::storage::testing
