// An Env that looks and never touches: every call that would change the
// machine fails as if access were denied, and everything else is forwarded.
// For commands that only show what the tool would find (a resolution run
// through it writes no registry value and creates no directory).
//
// Refused: opening a file for writing, creating, deleting and renaming
// files, creating a directory that does not exist yet (kAccessDenied), and
// writing a registry value (false). The process's current directory is the
// process's own and may still change.
#pragma once

#include "platform/env.h"

namespace zoz::platform {

class ReadOnlyEnv : public EnvWrapper {
 public:
  explicit ReadOnlyEnv(Env* target) : EnvWrapper(target) {}

  IoStatus OpenFile(const std::string& path, Access access, Share share,
                    std::unique_ptr<File>* file) override {
    if (access != Access::kReadOnly) return Denied();
    return EnvWrapper::OpenFile(path, access, share, file);
  }
  IoStatus CreateFile(const std::string&, std::unique_ptr<File>*) override { return Denied(); }
  IoStatus DeleteFile(const std::string&) override { return Denied(); }
  IoStatus RenameFile(const std::string&, const std::string&) override { return Denied(); }
  IoStatus CreateDirectories(const std::string& path) override {
    return DirectoryExists(path) ? IoStatus::Ok() : Denied();
  }
  bool WriteRegistryString(RegistryRoot, const std::string&, const std::string&,
                           const std::string&) override {
    return false;
  }

 private:
  static IoStatus Denied() { return IoStatus(IoError::kAccessDenied, 0); }
};

}  // namespace zoz::platform
