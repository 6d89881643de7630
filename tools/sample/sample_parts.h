// The parts of a sample installation that stand on the bank-data and
// host-data modules: the bank and SEPA directories, the derivation over
// them, and the fileblocks of the data directory.
#pragma once

#include <memory>

#include "common/text.h"
#include "platform/env.h"
#include "sample/expected.h"
#include "sample/sample_model.h"

namespace zoz::sample {

// Builds BLZ.DAT/BLZ.IDX from blz_20230904.txt and Sepa.dat/Sepa.idx from
// sepa_rules.tsv (both in bank_data_directory) in app_data_directory.
bool BuildBankDirectories(platform::Env& env, const Text& bank_data_directory,
                          const Text& app_data_directory, Text* error);

// The IBAN derivation over the directories in app_data_directory.
std::unique_ptr<Derivation> OpenDerivation(platform::Env& env, const Text& app_data_directory);

struct FileblockOptions {
  bool network_mode = false;
  bool save_mode = false;
  Text user_name;  // signs the members and bookkeeping records
  // The global settings' values a new change file takes.
  std::int32_t change_value1 = 0, change_value2 = 0;
};

// Writes the fileblocks of the data directory (ending in a separator), all
// files named with the prefix 000000_0000_: the global fileblock, then the
// member, item and bookkeeping fileblocks club by club.
class FileblockWriter {
 public:
  FileblockWriter(platform::Env& env, const Text& data_directory, const FileblockOptions& options);
  ~FileblockWriter();
  FileblockWriter(const FileblockWriter&) = delete;
  FileblockWriter& operator=(const FileblockWriter&) = delete;

  // False with a reason when the engine cannot start or a write fails.
  bool WriteGlobal(const std::vector<PrivateBankCode>& codes, Text* error);
  bool WriteClub(const ClubData& club, Text* error);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zoz::sample
