// A File that forwards every call to an inner file; tests derive from it to
// change a few calls (as EnvWrapper does for the env).
#pragma once

#include <memory>
#include <utility>

#include "platform/env.h"

namespace zoz::testing {

// Forwards each File call to the inner file unchanged, so a subclass overrides only the calls it
// alters and still reaches the real file for the rest. The inner file is owned and destroyed with
// this object; Close only forwards and does not release it.
class ForwardingFile : public platform::File {
 public:
  explicit ForwardingFile(std::unique_ptr<platform::File> inner) : inner_(std::move(inner)) {}
  // Lets a subclass call the wrapped file directly from an override. It dereferences without a
  // check, so the inner file passed to the constructor must not be null.
  platform::File& inner() { return *inner_; }

  platform::IoStatus ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) override {
    return inner_->ReadAt(pos, buf, n, got);
  }
  platform::IoStatus WriteAt(std::uint64_t pos, const void* buf, std::size_t n,
                             std::size_t* put) override {
    return inner_->WriteAt(pos, buf, n, put);
  }
  platform::IoStatus Read(void* buf, std::size_t n, std::size_t* got) override {
    return inner_->Read(buf, n, got);
  }
  platform::IoStatus Write(const void* buf, std::size_t n, std::size_t* put) override {
    return inner_->Write(buf, n, put);
  }
  platform::IoStatus Seek(std::uint64_t pos) override { return inner_->Seek(pos); }
  platform::IoStatus Tell(std::uint64_t* pos) override { return inner_->Tell(pos); }
  platform::IoStatus Size(std::uint64_t* size) override { return inner_->Size(size); }
  platform::IoStatus Truncate(std::uint64_t pos) override { return inner_->Truncate(pos); }
  platform::IoStatus Flush() override { return inner_->Flush(); }
  platform::IoStatus Lock(std::uint64_t offset, std::uint64_t length) override {
    return inner_->Lock(offset, length);
  }
  platform::IoStatus Unlock(std::uint64_t offset, std::uint64_t length) override {
    return inner_->Unlock(offset, length);
  }
  platform::IoStatus Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<platform::File> inner_;
};

}  // namespace zoz::testing
