// A directory fileblock held in memory: opened read-only, without locks, on
// first use and loaded whole into its owner's tables, then answered from
// memory for as long as the fileblock stays open. When the engine has
// closed it (stopped and started anew), the next open loads it again.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "common/text.h"

namespace zoz::storage {
class Storage;
struct FileBlock;
}  // namespace zoz::storage

namespace zoz::banking {

struct LoadedDirectory {
  struct Extensions {
    std::string_view data;
    std::string_view index;
  };

  // open: the data and index extensions every Open sets first; left: those
  // set after an open attempt, successful or not (none: they stay at open).
  LoadedDirectory(storage::Storage& e, Text n, Extensions open, std::optional<Extensions> left = std::nullopt)
      : engine(e), name(std::move(n)), open_extensions_(open), left_extensions_(left) {}
  // Closes the fileblock; the engine's status pair stays as it was.
  virtual ~LoadedDirectory();
  LoadedDirectory(const LoadedDirectory&) = delete;
  LoadedDirectory& operator=(const LoadedDirectory&) = delete;

  // True when the fileblock is open and loaded: at once when it already
  // was; otherwise after Clear(), the open and Load(). A failed open is not
  // remembered: the next call tries again.
  bool Open();
  // Open() with the engine's status pair kept.
  bool OpenKeepStatus();
  // Open and loaded, asked without an open call.
  bool IsLoaded() const;

  storage::Storage& engine;
  const Text name;
  storage::FileBlock* fb = nullptr;
  bool loaded = false;

 protected:
  // Empties what Load fills.
  virtual void Clear() = 0;
  // Reads the open fileblock fb into memory.
  virtual void Load() = 0;

 private:
  Extensions open_extensions_;
  std::optional<Extensions> left_extensions_;
};

}  // namespace zoz::banking
