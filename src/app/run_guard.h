// Keeps PC-CLB's files whole across an interrupted conversion run: each step
// of the run (the global fileblock, then each club) is marked in its backup
// folder while it writes, and the next run's start puts back what a step
// left damaged (marker and order: recovery_format.h). Single-user mode
// only: in network mode other stations may have written since, and the
// engine's network write-back keeps the files sound itself.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/env.h"
#include "storage/check.h"

namespace zoz::app {

// The files a step writes.
struct RunStep {
  std::vector<Text> clubs;                       // six digits; "000000": the global fileblock
  std::vector<std::pair<Text, Text>> blocks;     // data and index names, without extension
  std::vector<Text> files;                       // the step's names in the backup's list
};

// Writes the marker of step into the backup folder (with separator) before
// the step's first write. false and *error (Windows-1252) when it could not
// be written; the step must then not write.
bool MarkRunStep(platform::Env& env, std::string_view folder, const RunStep& step, Text* error);

// After a write or close of the step failed: the next run restores the
// step's files whatever the check says. false when the marker could not be
// rewritten (it then still says the step was writing).
bool MarkRunStepFailed(platform::Env& env, std::string_view folder, const RunStep& step);

// Removes the marker after every file of the step was closed successfully.
// false when it is still there.
bool ClearRunStep(platform::Env& env, std::string_view folder, const RunStep& step);

// Whether a backup of data_directory holds a marker: a run was interrupted.
bool RunInterrupted(platform::Env& env, std::string_view data_directory);

struct RunRecovery {
  bool ok = true;           // false: the run must not start (lines say why)
  std::vector<Text> lines;  // one log line per interrupted step (Windows-1252)
};

// At the start of a run in single-user mode: for each marker in a backup of
// data_directory (oldest first) checks the step's fileblocks (with these
// extensions, record chains included); when one is marked in use or fails
// the check, or a write of the step had failed, or a restore had begun, the
// step's files are put back from that backup (RestoreBackup, which refuses
// while PC-CLB runs or a file is open; the marker then stays and ok is
// false). Each marker dealt with is removed.
RunRecovery RecoverInterruptedRun(platform::Env& env, std::string_view data_directory,
                                  const storage::FileBlockExtensions& extensions);

}  // namespace zoz::app
