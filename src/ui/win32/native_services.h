// The work behind the native window: the message file, PC-CLB's
// environment, the start-up checks' questions, the storage engine and the
// two jobs, for the presenter (app/main_window.h).
#pragma once

#include <memory>

#include "app/main_window.h"
#include "app/mapping_database.h"
#include "app/password_check.h"
#include "common/messages.h"
#include "hostdata/host_environment.h"
#include "platform/env.h"
#include "storage/engine.h"

namespace zoz::win32ui {

class NativeServices final : public app::MainServices {
 public:
  explicit NativeServices(platform::Env& env);
  ~NativeServices() override;
  NativeServices(const NativeServices&) = delete;
  NativeServices& operator=(const NativeServices&) = delete;

  void ConvertMessageText() override;
  void OpenMessageFile() override;
  void ResolveHostEnvironment() override;
  Text ReadProgPath() override;
  int ReadHostVersion() override;
  bool OpenHostStorage() override;
  app::JobOutcome DatenUmsetzen(app::JobContext& context) override;
  app::JobOutcome MakeDataBase(app::JobContext& context) override;
  void CloseClubFiles() override;
  void CloseMappingDatabase() override;
  void CloseMessageFile() override;
  void CloseHostStorage() override;

 private:
  platform::Env& env_;
  Messages messages_;
  storage::Storage storage_;
  app::MappingDatabase mapping_;
  hostdata::HostEnvironment host_;
  app::CurrentUser current_user_;
};

}  // namespace zoz::win32ui
