/*
 * Implements the presenter's service interface by passing each call on to the message file, the
 * host-environment readers, the storage engine or the mapping database, all members built in the
 * constructor. ResolveHostEnvironment fills host_, which OpenHostStorage and DatenUmsetzen then
 * read, so it has to run before either of them.
 */
#include "ui/win32/native_services.h"

#include "app/old_new_import.h"
#include "app/password_check.h"

namespace zoz::win32ui {
namespace {

constexpr int kPageBuffers = 64;

}  // namespace

// mapping_ is given storage_ by reference, so storage_ has to be declared before mapping_, as it
// is, to be constructed first.
NativeServices::NativeServices(platform::Env& env)
    : env_(env), messages_(env), storage_(env), mapping_(storage_, app::MappingDatabaseName(env)) {}

// The mapping database is closed before the storage engine beneath it is exited.
NativeServices::~NativeServices() {
  CloseMappingDatabase();
  CloseHostStorage();
}

void NativeServices::ConvertMessageText() {
  zoz::ConvertMessageText(env_, kMessageTextFile, kMessageFile);
}

void NativeServices::OpenMessageFile() { messages_.OpenMessageFile(kMessageFile); }

void NativeServices::ResolveHostEnvironment() {
  host_ = hostdata::ResolveHostEnvironment(env_, env_.CommandLineArgs(), hostdata::InstallationCodes{});
}

Text NativeServices::ReadProgPath() { return hostdata::ReadProgPath(env_); }

int NativeServices::ReadHostVersion() { return hostdata::ReadHostVersion(env_); }

// A storage that is already started counts as success, so a repeated call does not initialise
// twice. Otherwise success means InitStorage returned a positive value, with network or
// single-user mode taken from the resolved host environment.
bool NativeServices::OpenHostStorage() {
  if (storage_.Started()) return true;
  return storage_.InitStorage(host_.network_mode ? storage::kNetwork : storage::kSingleUser,
                              kPageBuffers) > 0;
}

app::JobOutcome NativeServices::DatenUmsetzen(app::JobContext& context) {
  // The authorisation that precedes every run.
  const bool granted =
      app::Authorise(env_, context.view, messages_, host_.data_directory,
                     hostdata::InstallationPrefix(hostdata::InstallationCodes{}),
                     host_.global_settings, current_user_);
  return granted ? app::JobOutcome::kCompleted : app::JobOutcome::kRefused;
}

// Maps the import's three outcomes onto job outcomes; kNotStarted falls out of the switch to
// kRefused.
app::JobOutcome NativeServices::MakeDataBase(app::JobContext& context) {
  const app::ImportResult result = app::BDataBaseClick(env_, context.view, messages_, mapping_);
  switch (result.outcome) {
    case app::ImportResult::Outcome::kCompleted: return app::JobOutcome::kCompleted;
    case app::ImportResult::Outcome::kCompletedWithFailures:
      return app::JobOutcome::kCompletedWithFailures;
    case app::ImportResult::Outcome::kNotStarted: break;
  }
  return app::JobOutcome::kRefused;
}

void NativeServices::CloseClubFiles() {}

void NativeServices::CloseMappingDatabase() { mapping_.CloseMappingDatabase(); }

void NativeServices::CloseMessageFile() { messages_.CloseMessageFile(); }

// Guarded, so the destructor's call after an explicit close, or when no storage was ever opened,
// does nothing.
void NativeServices::CloseHostStorage() {
  if (storage_.Started()) storage_.ExitStorage();
}

}  // namespace zoz::win32ui
