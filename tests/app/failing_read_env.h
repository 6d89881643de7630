// An env whose files fail to read from a chosen byte on, for tests of read
// errors (MemEnv injects write faults only).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"
#include "support/forwarding_file.h"

namespace zoz::app::testing {

class FailingReadEnv : public platform::EnvWrapper {
 public:
  explicit FailingReadEnv(platform::Env* target) : EnvWrapper(target) {}

  // Reads of files whose name ends in suffix (compared as given) fail once
  // they reach byte fail_from; -1 switches it off.
  void FailReadsFrom(std::string suffix, std::int64_t fail_from) {
    suffix_ = std::move(suffix);
    fail_from_ = fail_from;
  }

  platform::IoStatus OpenFile(const std::string& path, platform::Access access,
                              platform::Share share,
                              std::unique_ptr<platform::File>* file) override {
    platform::IoStatus status = target()->OpenFile(path, access, share, file);
    const bool hit = fail_from_ >= 0 && path.size() >= suffix_.size() &&
                     path.compare(path.size() - suffix_.size(), suffix_.size(), suffix_) == 0;
    if (status.ok() && hit) *file = std::make_unique<FailingFile>(std::move(*file), fail_from_);
    return status;
  }

 private:
  class FailingFile : public zoz::testing::ForwardingFile {
   public:
    FailingFile(std::unique_ptr<platform::File> inner, std::int64_t fail_from)
        : ForwardingFile(std::move(inner)), fail_from_(static_cast<std::uint64_t>(fail_from)) {}
    platform::IoStatus ReadAt(std::uint64_t pos, void* buf, std::size_t n,
                              std::size_t* got) override {
      *got = 0;
      if (pos + n > fail_from_) return Failure();
      return inner().ReadAt(pos, buf, n, got);
    }
    platform::IoStatus Read(void* buf, std::size_t n, std::size_t* got) override {
      std::uint64_t pos = 0;
      inner().Tell(&pos);
      *got = 0;
      if (pos + n > fail_from_) {
        // What lies before the failing byte is delivered by one more read.
        if (pos >= fail_from_) return Failure();
        n = static_cast<std::size_t>(fail_from_ - pos);
      }
      return inner().Read(buf, n, got);
    }

   private:
    static platform::IoStatus Failure() { return {platform::IoError::kOther, 23}; }

    std::uint64_t fail_from_;
  };

  std::string suffix_;
  std::int64_t fail_from_ = -1;
};

}  // namespace zoz::app::testing
