// Storage: the public operations. Each resets the status pair, runs the
// engine's operation and sets the pair from its result, here and nowhere
// else.
#include "storage/engine.h"

#include "storage/engine_impl.h"

namespace zoz::storage {

namespace {

// Copies the engine's result into the public pair of ok flag and error code.
StoreStatus ToStore(detail::Status s) { return StoreStatus{s.ok(), s.code()}; }

}  // namespace

// The Impl is built once here and holds the engine state that every operation below works on.
Storage::Storage(platform::Env& env) : impl_(std::make_unique<Impl>(env)) {}

// Defaulted here, where engine_impl.h makes Impl a complete type, as std::unique_ptr needs for its
// deleter.
Storage::~Storage() = default;

// Comes from the I/O layer's diagnosis and leaves status_ untouched.
IoFailure Storage::LastIoFailure() const { return impl_->io.diagnosis(); }

// The count Impl returns goes back to the caller, while the outcome of the start-up is only in
// status_.
int Storage::InitStorage(std::uint8_t net_mode, int page_buffers) {
  detail::Status s;
  const int n = impl_->InitStorage(net_mode, page_buffers, &s);
  status_ = ToStore(s);
  return n;
}

void Storage::ExitStorage() {
  status_ = {};
  status_ = ToStore(impl_->ExitStorage());
}

// A plain read of Impl's flag; unlike the operations, it leaves status_ as it was.
bool Storage::Started() const { return impl_->started; }

// Only the first kMaxExtensionLength characters are kept, and a shorter string is kept whole; the
// three setters touch no status.
void Storage::SetDataExtension(std::string_view ext) {
  impl_->data_ext.assign(ext.substr(0, kMaxExtensionLength));
}
void Storage::SetIndexExtension(std::string_view ext) {
  impl_->index_ext.assign(ext.substr(0, kMaxExtensionLength));
}
void Storage::SetDialogExtension(std::string_view ext) {
  impl_->dialog_ext.assign(ext.substr(0, kMaxExtensionLength));
}
const std::string& Storage::DataExtension() const { return impl_->data_ext; }
const std::string& Storage::IndexExtension() const { return impl_->index_ext; }
// Handed out from the I/O layer.
platform::Env& Storage::env() { return impl_->io.env(); }
const std::string& Storage::DialogExtension() const { return impl_->dialog_ext; }

void Storage::CreateFileBlock(std::string_view name, std::int32_t rec_len, int num_keys,
                              const KeyDescriptions& keys) {
  status_ = {};
  status_ = ToStore(impl_->Create(name, rec_len, num_keys, keys));
}

// fb is passed by reference so that Impl can set the caller's handle.
void Storage::OpenFileBlock(FileBlock*& fb, std::string_view name, const OpenMode& mode) {
  status_ = {};
  status_ = ToStore(impl_->Open(fb, name, mode));
}

// fb is again passed by reference, so Impl can change the caller's handle.
void Storage::CloseFileBlock(FileBlock*& fb) {
  status_ = {};
  status_ = ToStore(impl_->Close(fb));
}

void Storage::FlushFileBlock(FileBlock* fb) {
  status_ = {};
  status_ = ToStore(impl_->Flush(fb));
}

bool Storage::FileBlockOpen(const FileBlock* fb) {
  status_ = {};
  // Enter with 0 runs the entry checks on fb; its status alone is what status_ shows.
  const detail::Status s = impl_->Enter(fb, 0);
  status_ = ToStore(s);
  // True only when Enter succeeded and Impl counts fb as open; a failing Enter gives false without
  // IsOpen being asked.
  return s.ok() && impl_->IsOpen(fb);
}

bool Storage::FileBlockOpenKeepStatus(const FileBlock* fb) {
  const StoreStatus before = status_;
  const bool open = FileBlockOpen(fb);
  // A successful query restores the earlier status, so an earlier error survives, while a failing
  // one replaces it; e.g. a prior {false, code} with an open fb yields true and {false, code}
  // again.
  if (status_.ok) status_ = before;
  return open;
}

void Storage::GetFileBlockInfo(FileBlock* fb, FileBlockInfo* info) {
  status_ = {};
  status_ = ToStore(impl_->Info(fb, info));
}

void Storage::SetRecordHook(FileBlock* fb, RecordHook hook, std::uint32_t user_word) {
  status_ = {};
  status_ = ToStore(impl_->SetHook(fb, hook, user_word));
}

void Storage::GetRecord(FileBlock* fb, std::int32_t ref, void* rec, std::size_t size,
                        bool no_refresh) {
  status_ = {};
  // The final false marks an ordinary read; GetRecordLockedOk differs only in passing true there
  // and in forcing no_refresh to true.
  status_ = ToStore(impl_->GetRecord(fb, ref, rec, size, no_refresh, false));
}

void Storage::GetRecordLockedOk(FileBlock* fb, std::int32_t ref, void* rec, std::size_t size) {
  status_ = {};
  status_ = ToStore(impl_->GetRecord(fb, ref, rec, size, true, true));
}

// ref is passed by reference so Impl can hand back the added record's reference.
void Storage::AddRecord(FileBlock* fb, std::int32_t& ref, const void* rec, std::size_t size) {
  status_ = {};
  status_ = ToStore(impl_->AddRecord(fb, ref, rec, size));
}

void Storage::PutRecord(FileBlock* fb, std::int32_t ref, const void* rec, std::size_t size,
                        bool no_lock_needed) {
  status_ = {};
  status_ = ToStore(impl_->PutRecord(fb, ref, rec, size, no_lock_needed));
}

void Storage::AddVariableRecord(FileBlock* fb, std::int32_t& ref, const void* rec,
                                std::size_t len) {
  status_ = {};
  status_ = ToStore(impl_->AddVariableRecord(fb, ref, rec, len));
}

void Storage::PutVariableRecord(FileBlock* fb, std::int32_t ref, const void* rec,
                                std::size_t len) {
  status_ = {};
  status_ = ToStore(impl_->PutVariableRecord(fb, ref, rec, len));
}

// capacity goes to Impl along with rec, and len is by reference so Impl can report the record's
// length.
void Storage::GetVariableRecord(FileBlock* fb, std::int32_t ref, void* rec, std::size_t capacity,
                                std::size_t& len) {
  status_ = {};
  status_ = ToStore(impl_->GetVariableRecord(fb, ref, rec, capacity, len));
}

void Storage::DeleteVariableRecord(FileBlock* fb, std::int32_t ref) {
  status_ = {};
  status_ = ToStore(impl_->DeleteVariableRecord(fb, ref));
}

void Storage::ReleaseVarRecBuffer() {
  status_ = {};
  status_ = ToStore(impl_->ReleaseVarRecBuffer());
}

void Storage::ClearKey(FileBlock* fb, int key_nr) {
  status_ = {};
  status_ = ToStore(impl_->ClearKey(fb, key_nr));
}

// ref and key are both by reference, so Impl can deliver the next entry through them; PreviousKey
// works the same way.
void Storage::NextKey(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key) {
  status_ = {};
  status_ = ToStore(impl_->NextKey(fb, key_nr, ref, key));
}

void Storage::PreviousKey(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key) {
  status_ = {};
  status_ = ToStore(impl_->PreviousKey(fb, key_nr, ref, key));
}

// FindKey takes the key as a read-only view, while SearchKey and FindKeyAndRef take a Key that
// Impl can change.
void Storage::FindKey(FileBlock* fb, int key_nr, std::int32_t& ref, std::string_view key) {
  status_ = {};
  status_ = ToStore(impl_->FindKey(fb, key_nr, ref, key));
}

void Storage::SearchKey(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key) {
  status_ = {};
  status_ = ToStore(impl_->SearchKey(fb, key_nr, ref, key));
}

void Storage::FindKeyAndRef(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key) {
  status_ = {};
  status_ = ToStore(impl_->FindKeyAndRef(fb, key_nr, ref, key));
}

bool Storage::KeyExists(FileBlock* fb, int key_nr, std::int32_t ref, std::string_view key) {
  status_ = {};
  // Starts at false, so a call that leaves it unset answers false whatever status_ says.
  bool exists = false;
  status_ = ToStore(impl_->KeyExists(fb, key_nr, ref, key, &exists));
  return exists;
}

void Storage::AddKey(FileBlock* fb, int key_nr, std::int32_t ref, std::string_view key) {
  status_ = {};
  status_ = ToStore(impl_->AddKey(fb, key_nr, ref, key));
}

void Storage::DeleteKey(FileBlock* fb, int key_nr, std::int32_t ref, std::string_view key) {
  status_ = {};
  status_ = ToStore(impl_->DeleteKey(fb, key_nr, ref, key));
}

void Storage::LockFileBlock(FileBlock* fb) {
  status_ = {};
  status_ = ToStore(impl_->LockFileBlock(fb));
}

void Storage::UnlockFileBlock(FileBlock* fb) {
  status_ = {};
  status_ = ToStore(impl_->UnlockFileBlock(fb));
}

bool Storage::FileBlockLocked(FileBlock* fb) {
  status_ = {};
  // As in KeyExists, false is the answer when Impl does not set the flag.
  bool locked = false;
  status_ = ToStore(impl_->FileBlockLocked(fb, &locked));
  return locked;
}

void Storage::UnlockAllRecords(FileBlock* fb) {
  status_ = {};
  status_ = ToStore(impl_->UnlockAllRecords(fb));
}

bool Storage::RecordLocked(FileBlock* fb, std::int32_t ref) {
  status_ = {};
  // The same default of false applies to the record query.
  bool locked = false;
  status_ = ToStore(impl_->RecordLocked(fb, ref, &locked));
  return locked;
}

}  // namespace zoz::storage
