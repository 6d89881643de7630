// A machine that crashes, for tests of crash safety.
//
// CrashEnv runs the code under test on the in-memory file system (MemEnv)
// and counts every write, truncate and flush of every file as one event,
// numbered from 1. Armed with CrashAt(n, ...), the machine crashes at event
// n, before it takes effect: from then on the process's further I/O is lost
// (the code runs on unaware, but nothing it does survives). Restart() then
// brings up the file system as the crash left it, as a new process finds
// it: every file keeps what was flushed, and of each write or truncate not
// yet flushed
//   kKeep  everything (only the process died; the crashing event itself
//          does not happen),
//   kDrop  nothing (power loss with nothing written back),
//   kTear  each independently: all of it, nothing, or a prefix of a write
//          (power loss in the middle of writing back); the crashing write
//          itself may survive in part. With `sector` > 0 a prefix ends on a
//          multiple of `sector` bytes from the start of the file, as a disk
//          writes whole sectors; with 0 it may end at any byte.
// Creating, deleting and renaming files are durable at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"

namespace zoz::testing {

class CrashEnv : public platform::EnvWrapper {
 public:
  enum class Loss { kKeep, kDrop, kTear };

  CrashEnv() : EnvWrapper(&mem_) {
    mem_.SetFaultHook([this](const platform::MemEnv::IoEvent& e) {
      ++events_;
      if (trace_) trace_log_.push_back(Describe(e));
      if (crash_at_ != 0 && events_ == crash_at_) {
        return platform::MemEnv::FaultAction::Crash(platform::MemEnv::CrashMode::kDropUnflushed);
      }
      return platform::MemEnv::FaultAction::Proceed();
    });
  }

  platform::MemEnv& mem() { return mem_; }

  // Crashes at the n-th event from now (0: never).
  void CrashAt(std::uint64_t n, Loss loss, std::uint32_t seed = 0, std::size_t sector = 0) {
    ResetCount();
    crash_at_ = n;
    loss_ = loss;
    seed_ = seed;
    sector_ = sector;
  }
  void Disarm() { crash_at_ = 0; }
  std::uint64_t events() const { return events_; }
  void ResetCount() { events_ = 0; }
  bool crashed() const { return mem_.crashed(); }

  // Records a line per event (for diagnosis of a failing crash point).
  void Trace(bool on) {
    trace_ = on;
    trace_log_.clear();
  }
  const std::vector<std::string>& trace_log() const { return trace_log_; }

  // The surviving file system comes up; every handle open before is
  // invalid. Without a crash, everything written survives.
  void Restart() {
    const bool was_crashed = mem_.crashed();
    mem_.Restart();
    if (was_crashed) {
      std::mt19937 random(seed_);
      for (auto& [path, ops] : frozen_) {
        std::string bytes;
        if (!mem_.GetFileBytes(path, &bytes)) continue;
        for (const Pending& op : ops) {
          std::size_t keep = op.truncate ? 1 : op.bytes.size();
          switch (loss_) {
            case Loss::kKeep:
              if (op.crashing) keep = 0;
              break;
            case Loss::kDrop:
              keep = 0;
              break;
            case Loss::kTear: {
              const unsigned fate = random() % 3;  // 0 lost, 1 whole, 2 cut short
              if (fate == 0) keep = 0;
              if (fate == 2 && !op.truncate) keep = Cut(op, random);
              break;
            }
          }
          if (keep == 0) continue;
          Apply(&bytes, op, keep);
        }
        mem_.SetFileBytes(path, bytes);
      }
    }
    journal_.clear();
    frozen_.clear();
    crash_at_ = 0;
  }

  platform::IoStatus OpenFile(const std::string& path, platform::Access access, platform::Share share,
                              std::unique_ptr<platform::File>* file) override {
    std::unique_ptr<platform::File> inner;
    platform::IoStatus s = mem_.OpenFile(path, access, share, &inner);
    if (s.ok()) *file = std::make_unique<CrashFile>(this, path, std::move(inner));
    return s;
  }
  platform::IoStatus CreateFile(const std::string& path, std::unique_ptr<platform::File>* file) override {
    std::unique_ptr<platform::File> inner;
    platform::IoStatus s = mem_.CreateFile(path, &inner);
    if (s.ok()) {
      if (!crashed()) journal_.erase(path);
      *file = std::make_unique<CrashFile>(this, path, std::move(inner));
    }
    return s;
  }
  platform::IoStatus DeleteFile(const std::string& path) override {
    platform::IoStatus s = mem_.DeleteFile(path);
    if (s.ok() && !crashed()) journal_.erase(path);
    return s;
  }

 private:
  struct Pending {
    bool truncate = false;
    bool crashing = false;
    std::uint64_t offset = 0;  // truncate: the new size
    std::string bytes;
  };

  class CrashFile : public platform::File {
   public:
    CrashFile(CrashEnv* env, std::string path, std::unique_ptr<platform::File> inner)
        : env_(env), path_(std::move(path)), inner_(std::move(inner)) {}
    platform::IoStatus ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) override {
      return inner_->ReadAt(pos, buf, n, got);
    }
    platform::IoStatus WriteAt(std::uint64_t pos, const void* buf, std::size_t n,
                               std::size_t* put) override {
      Pending op;
      op.offset = pos;
      op.bytes.assign(static_cast<const char*>(buf), n);
      return env_->Event(path_, std::move(op), [&] { return inner_->WriteAt(pos, buf, n, put); });
    }
    platform::IoStatus Read(void* buf, std::size_t n, std::size_t* got) override {
      return inner_->Read(buf, n, got);
    }
    platform::IoStatus Write(const void* buf, std::size_t n, std::size_t* put) override {
      std::uint64_t pos = 0;
      if (platform::IoStatus s = inner_->Tell(&pos); !s.ok()) return s;
      Pending op;
      op.offset = pos;
      op.bytes.assign(static_cast<const char*>(buf), n);
      return env_->Event(path_, std::move(op), [&] { return inner_->Write(buf, n, put); });
    }
    platform::IoStatus Seek(std::uint64_t pos) override { return inner_->Seek(pos); }
    platform::IoStatus Tell(std::uint64_t* pos) override { return inner_->Tell(pos); }
    platform::IoStatus Size(std::uint64_t* size) override { return inner_->Size(size); }
    platform::IoStatus Truncate(std::uint64_t pos) override {
      Pending op;
      op.truncate = true;
      op.offset = pos;
      return env_->Event(path_, std::move(op), [&] { return inner_->Truncate(pos); });
    }
    platform::IoStatus Flush() override { return env_->FlushEvent(path_, [&] { return inner_->Flush(); }); }
    platform::IoStatus Lock(std::uint64_t offset, std::uint64_t length) override {
      return inner_->Lock(offset, length);
    }
    platform::IoStatus Unlock(std::uint64_t offset, std::uint64_t length) override {
      return inner_->Unlock(offset, length);
    }
    platform::IoStatus Close() override { return inner_->Close(); }

   private:
    CrashEnv* env_;
    std::string path_;
    std::unique_ptr<platform::File> inner_;
  };

  template <typename Call>
  platform::IoStatus Event(const std::string& path, Pending op, Call call) {
    const bool before = crashed();
    platform::IoStatus s = call();
    if (before) return s;
    if (crashed()) {
      // This event crashed the machine: what was pending survives as the
      // loss decides, this event itself at most in part.
      frozen_ = journal_;
      op.crashing = true;
      frozen_[path].push_back(std::move(op));
    } else if (s.ok()) {
      journal_[path].push_back(std::move(op));
    }
    return s;
  }

  template <typename Call>
  platform::IoStatus FlushEvent(const std::string& path, Call call) {
    const bool before = crashed();
    platform::IoStatus s = call();
    if (before) return s;
    if (crashed()) {
      frozen_ = journal_;
    } else if (s.ok()) {
      journal_.erase(path);
    }
    return s;
  }

  std::size_t Cut(const Pending& op, std::mt19937& random) const {
    const std::size_t n = op.bytes.size();
    if (n == 0) return 0;
    if (sector_ == 0) return random() % n;
    // Prefixes that end on a sector boundary of the file.
    std::vector<std::size_t> cuts{0};
    for (std::uint64_t b = (op.offset / sector_ + 1) * sector_; b < op.offset + n; b += sector_) {
      cuts.push_back(static_cast<std::size_t>(b - op.offset));
    }
    return cuts[random() % cuts.size()];
  }

  static void Apply(std::string* data, const Pending& op, std::size_t keep) {
    if (op.truncate) {
      data->resize(op.offset, '\0');
      return;
    }
    const std::size_t end = op.offset + keep;
    if (data->size() < end) data->resize(end, '\0');
    data->replace(op.offset, keep, op.bytes, 0, keep);
  }

  static std::string Describe(const platform::MemEnv::IoEvent& e) {
    const char* op = e.op == platform::MemEnv::IoOp::kWrite      ? "write"
                     : e.op == platform::MemEnv::IoOp::kTruncate ? "truncate"
                                                                 : "flush";
    return std::string(op) + " " + e.path + " @" + std::to_string(e.offset) + " +" +
           std::to_string(e.length);
  }

  platform::MemEnv mem_;
  std::uint64_t events_ = 0;
  std::uint64_t crash_at_ = 0;
  Loss loss_ = Loss::kDrop;
  std::uint32_t seed_ = 0;
  std::size_t sector_ = 0;
  bool trace_ = false;
  std::vector<std::string> trace_log_;
  std::map<std::string, std::vector<Pending>> journal_;  // since each file's last flush
  std::map<std::string, std::vector<Pending>> frozen_;   // the journal at the crash
};

}  // namespace zoz::testing
