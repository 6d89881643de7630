// The work behind the main window as the tool does it: the message file,
// PC-CLB's environment, the storage engine shared by PC-CLB's files and the
// mapping database, the conversion run and the old-new import. Front ends
// create one and hand it to MainWindow.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "app/conversion_run.h"
#include "app/main_window.h"
#include "app/mapping_database.h"
#include "app/old_new_import.h"
#include "app/password_check.h"
#include "banking/iban.h"
#include "common/cp1252.h"
#include "common/messages.h"
#include "hostdata/club_data.h"
#include "hostdata/host_environment.h"
#include "platform/env.h"
#include "storage/engine.h"

namespace zoz::app {

// The message text file and the message file built from it, in the current
// directory.
inline constexpr std::string_view kMessageTextFile = "ZOZAziror.txt"_cp;
inline constexpr std::string_view kMessageFile = "ZOZAziror.CLB"_cp;

struct ToolOptions {
  // The tool's command line as the resolution reads it (an argument
  // QVP02<path> overrides PC-CLB's data base directory).
  std::vector<Text> args;
  hostdata::InstallationCodes codes;
};

class ToolServices : public MainServices {
 public:
  // env must outlive the services.
  ToolServices(platform::Env& env, ToolOptions options);
  ~ToolServices() override;
  ToolServices(const ToolServices&) = delete;
  ToolServices& operator=(const ToolServices&) = delete;

  void ConvertMessageText() override;
  void OpenMessageFile() override;
  void ResolveHostEnvironment() override;
  Text ReadProgPath() override;
  int ReadHostVersion() override;
  bool OpenHostStorage() override;
  JobOutcome DatenUmsetzen(JobContext& context) override;
  JobOutcome MakeDataBase(JobContext& context) override;
  void CloseClubFiles() override;
  void CloseMappingDatabase() override;
  void CloseMessageFile() override;
  void CloseHostStorage() override;

  // What the last run and the last import did.
  const RunResult& last_run() const { return last_run_; }
  const ImportResult& last_import() const { return last_import_; }
  const hostdata::HostEnvironment& host() const { return host_; }

 private:
  // The deriver of the current run; null when a directory cannot be opened.
  banking::IbanDeriver* Deriver();

  platform::Env& env_;
  ToolOptions options_;
  Messages messages_;
  hostdata::HostEnvironment host_;
  storage::Storage engine_;
  MappingDatabase mapping_;
  hostdata::ClubDataSet clubs_;
  CurrentUser current_user_;
  // The IBAN derivation over PC-CLB's bank and SEPA directories, made for a
  // run when its first record needs it.
  std::unique_ptr<banking::IbanDeriver> deriver_;
  RunResult last_run_;
  ImportResult last_import_;
};

}  // namespace zoz::app
