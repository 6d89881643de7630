// The parts of env.h that are the same on every platform.
#include <mutex>
#include <utility>

#include "platform/env.h"
#include "platform/process_facts.h"

namespace zoz::platform {
namespace {

// Shared record of what the front end handed over; every access goes through the mutex.
// args_stored tells "never set" apart from "set to an empty list".
struct ProcessFacts {
  std::mutex mutex;
  bool args_stored = false;
  std::vector<std::string> args;
  WindowProbe probe = nullptr;
};

ProcessFacts& Facts() {
  // Being never freed, it is still usable by calls made during static destruction at exit.
  static ProcessFacts* facts = new ProcessFacts;  // never destroyed
  return *facts;
}

}  // namespace

const char* IoErrorName(IoError kind) {
  switch (kind) {
    case IoError::kNone: return "none";
    case IoError::kFileNotFound: return "file not found";
    case IoError::kPathNotFound: return "path not found";
    case IoError::kTooManyOpenFiles: return "too many open files";
    case IoError::kAccessDenied: return "access denied";
    case IoError::kInvalidHandle: return "invalid handle";
    case IoError::kNoMemory: return "not enough memory";
    case IoError::kSharingViolation: return "sharing violation";
    case IoError::kLockViolation: return "lock violation";
    case IoError::kDiskFull: return "disk full";
    case IoError::kNotAFile: return "not a regular file";
    case IoError::kOther: return "other error";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown error";
}

// A later call replaces the earlier list and marks it stored.
void SetCommandLineArgs(std::vector<std::string> args) {
  ProcessFacts& facts = Facts();
  std::lock_guard<std::mutex> lock(facts.mutex);
  facts.args = std::move(args);
  facts.args_stored = true;
}

void SetWindowProbe(WindowProbe probe) {
  ProcessFacts& facts = Facts();
  std::lock_guard<std::mutex> lock(facts.mutex);
  facts.probe = probe;
}

// Returns a copy taken under the lock; stored may be null when only the list is wanted.
std::vector<std::string> StoredCommandLineArgs(bool* stored) {
  ProcessFacts& facts = Facts();
  std::lock_guard<std::mutex> lock(facts.mutex);
  if (stored != nullptr) *stored = facts.args_stored;
  return facts.args;
}

WindowProbe StoredWindowProbe() {
  ProcessFacts& facts = Facts();
  std::lock_guard<std::mutex> lock(facts.mutex);
  return facts.probe;
}

}  // namespace zoz::platform
