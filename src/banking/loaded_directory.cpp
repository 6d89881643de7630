/*
 * Opens a directory fileblock read-only without locks and fills memory through the subclass's
 * Clear and Load. Later calls return at once while the engine still reports the fileblock open and
 * loaded, and they reload after it has been closed.
 */
#include "banking/loaded_directory.h"

#include "banking/directory_format.h"
#include "storage/engine.h"

namespace zoz::banking {

LoadedDirectory::~LoadedDirectory() {
  KeepEngineStatus keep(engine);
  if (fb != nullptr && engine.FileBlockOpenKeepStatus(fb)) engine.CloseFileBlock(fb);
}

bool LoadedDirectory::Open() {
  engine.SetDataExtension(open_extensions_.data);
  engine.SetIndexExtension(open_extensions_.index);
  if (fb != nullptr && engine.FileBlockOpenKeepStatus(fb)) {
    if (loaded) return true;
    engine.CloseFileBlock(fb);
  }
  fb = nullptr;
  loaded = false;
  Clear();
  storage::OpenMode mode;
  mode.read_only = true;
  mode.no_locks = true;
  engine.OpenFileBlock(fb, name, mode);
  const bool opened = engine.StoreOk() && fb != nullptr;
  // These are set after the attempt whether it opened or not, so the engine's extensions read the
  // same either way.
  if (left_extensions_) {
    engine.SetDataExtension(left_extensions_->data);
    engine.SetIndexExtension(left_extensions_->index);
  }
  if (!opened) {
    fb = nullptr;
    return false;
  }
  Load();
  loaded = true;
  return true;
}

bool LoadedDirectory::OpenKeepStatus() {
  KeepEngineStatus keep(engine);
  return Open();
}

bool LoadedDirectory::IsLoaded() const { return fb != nullptr && loaded && engine.FileBlockOpenKeepStatus(fb); }

}  // namespace zoz::banking
