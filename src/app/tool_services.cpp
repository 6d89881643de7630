/*
 * Implements the main window's service interface by delegating to the message file, the host-data
 * resolution, one storage engine, the mapping database and the club data set. All of these are
 * built in the constructor. The engine is shared by reference with mapping_ and clubs_. clubs_ is
 * also handed host_, and ResolveHostEnvironment refreshes it. DatenUmsetzen passes references and
 * callbacks to the run through RunResources, and the IBAN deriver lives only within one run. The
 * outcomes of the last run and import are kept for the getters.
 */
#include "app/tool_services.h"

#include "banking/iban_refresh.h"

namespace zoz::app {

// Members initialise in declaration order, so options_ already holds the moved options when clubs_
// reads options_.codes, and engine_ exists before mapping_ and clubs_ take it.
ToolServices::ToolServices(platform::Env& env, ToolOptions options)
    : env_(env),
      options_(std::move(options)),
      messages_(env),
      engine_(env),
      mapping_(engine_, MappingDatabaseName(env)),
      clubs_(env, engine_, host_, options_.codes) {}

ToolServices::~ToolServices() = default;

void ToolServices::ConvertMessageText() {
  zoz::ConvertMessageText(env_, kMessageTextFile, kMessageFile);
}

void ToolServices::OpenMessageFile() { messages_.OpenMessageFile(kMessageFile); }

void ToolServices::ResolveHostEnvironment() {
  host_ = hostdata::ResolveHostEnvironment(env_, options_.args, options_.codes);
  // clubs_ was built with a default host_, so it gets the newly resolved environment here.
  clubs_.SetEnvironment(host_, options_.codes);
}

Text ToolServices::ReadProgPath() { return hostdata::ReadProgPath(env_); }

int ToolServices::ReadHostVersion() { return hostdata::ReadHostVersion(env_); }

bool ToolServices::OpenHostStorage() { return hostdata::OpenHostStorage(engine_, host_.network_mode); }

JobOutcome ToolServices::DatenUmsetzen(JobContext& context) {
  RunResources resources{
      env_,
      messages_,
      mapping_,
      clubs_,
      options_.codes,
      // The resolution moves the current directory; the tool's own files
      // stay where it was started.
      [this]() -> const hostdata::HostEnvironment& {
        const std::string directory = env_.GetCurrentDirectory();
        ResolveHostEnvironment();
        env_.SetCurrentDirectory(directory);
        // The returned reference is to host_ itself and stays valid as long as the services do.
        return host_;
      },
      current_user_,
      [this](hostdata::MemberRecord& member) {
        banking::IbanDeriver* deriver = Deriver();
        if (deriver != nullptr) banking::RefreshMemberIban(*deriver, member);
        // The callback reports false, with the member untouched, when the bank or rules directory
        // cannot be opened.
        return deriver != nullptr;
      },
      [this](hostdata::BankDetails& details) {
        banking::IbanDeriver* deriver = Deriver();
        if (deriver != nullptr) banking::RefreshBankDetails(*deriver, details);
        return deriver != nullptr;
      },
  };
  // Dropping the deriver before and after the run makes each run build it from host_ as it stands
  // at its first use, not from an earlier run's app data directory.
  deriver_.reset();
  last_run_ = app::DatenUmsetzen(context, resources);
  deriver_.reset();
  return last_run_.outcome;
}

banking::IbanDeriver* ToolServices::Deriver() {
  if (!deriver_) deriver_ = std::make_unique<banking::IbanDeriver>(engine_, host_.app_data_directory);
  // Both directories are opened on every call, so a failing open returns null now and is tried
  // again on the next record.
  if (!deriver_->Banks().Open() || !deriver_->Rules().Open()) return nullptr;
  return deriver_.get();
}

JobOutcome ToolServices::MakeDataBase(JobContext& context) {
  last_import_ = BDataBaseClick(env_, context.view, messages_, mapping_);
  switch (last_import_.outcome) {
    case ImportResult::Outcome::kCompleted: return JobOutcome::kCompleted;
    case ImportResult::Outcome::kCompletedWithFailures: return JobOutcome::kCompletedWithFailures;
    case ImportResult::Outcome::kNotStarted: break;
  }
  // kNotStarted, and any value outside the three cases, is reported as refused.
  return JobOutcome::kRefused;
}

void ToolServices::CloseClubFiles() {
  clubs_.CloseMemberFile();
  clubs_.CloseItemFile();
}

void ToolServices::CloseMappingDatabase() { mapping_.CloseMappingDatabase(); }

void ToolServices::CloseMessageFile() { messages_.CloseMessageFile(); }

void ToolServices::CloseHostStorage() {
  // An engine that never started is not closed.
  if (engine_.Started()) hostdata::CloseHostStorage(engine_);
}

}  // namespace zoz::app
