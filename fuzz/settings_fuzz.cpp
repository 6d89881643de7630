// Fuzz target: the settings readers: INI files (the tool's settings and its
// hint file), the registry file, and PC-CLB's registry values with its
// global settings file as the resolution of its environment reads them.
//
// Byte 0 picks the reader:
//   0  the rest is the tool's settings file and its hint file, read from
//      the current directory, and looked up key by key;
//   1  the rest is a registry file: parsed, values set, written out and
//      parsed again;
//   2  the rest up to the first NUL byte is the registry file, the bytes
//      after it PC-CLB's global settings file; then PC-CLB's environment is
//      resolved.
//
// What must hold: no sanitizer report, no hang; a value the registry file
// took is read back the same, also after writing the file out and parsing
// it again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/fake_main_view.h"
#include "app/settings.h"
#include "hostdata/host_environment.h"
#include "platform/ini_parser.h"
#include "platform/mem_env.h"
#include "platform/reg_file.h"

namespace {

namespace pl = zoz::platform;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void Ini(const std::string& text) {
  pl::MemEnv env;
  if (!env.CreateDirectories("/work").ok() || !env.SetCurrentDirectory("/work").ok()) Fail("directory");
  env.SetFileBytes("/work/ZOZAziror.ini", text);
  env.SetFileBytes("/work/ZOZAzirorHinweis.txt", text);
  const zoz::app::Settings settings = zoz::app::ReadSettings(env);
  (void)zoz::app::HeaderText(settings);
  zoz::app::testing::RecordingSink area;
  zoz::app::ShowHintText(env, area);
  for (const char* section : {"", "FUSION", "fusion", "a", "[x]"}) {
    for (const char* key : {"", "BANK_BLZ", "A", "a b"}) (void)pl::IniLookup(text, section, key, "def");
  }
}

void Registry(const std::string& text) {
  pl::RegFile reg = pl::RegFile::Parse(text);
  const pl::RegistryRoot root = pl::RegistryRoot::kCurrentUser;
  std::string value;
  (void)reg.Get(root, "Software\\PC-CLB", "DataPath", &value);
  const std::string key = "Software\\PC-CLB\\" + text.substr(0, 20);
  const std::string name = text.substr(text.size() / 2, 12);
  const std::string set = text.substr(text.size() / 3, 30);
  if (!reg.Set(root, key, name, set)) return;
  if (!reg.Get(root, key, name, &value) || value != set) Fail("a value set is not read back");
  const pl::RegFile again = pl::RegFile::Parse(reg.Serialize());
  if (!again.Get(root, key, name, &value) || value != set) Fail("a value written out is not read back");
}

void Environment(const std::string& text) {
  pl::MemEnv env;
  const std::size_t nul = text.find('\0');
  env.SetRegistryText(text.substr(0, nul));
  zoz::hostdata::InstallationCodes codes;
  // A first resolution creates the directories; then the global settings
  // file is put where the second one reads it.
  const zoz::hostdata::HostEnvironment first = zoz::hostdata::ResolveHostEnvironment(env, {}, codes);
  if (nul != std::string::npos) {
    const std::string name = first.Directory(zoz::hostdata::StandardDirectory::kData) +
                             zoz::hostdata::GlobalSettingsFileName(codes);
    env.SetFileBytes(name, text.substr(nul + 1));
  }
  (void)zoz::hostdata::ResolveHostEnvironment(env, {}, codes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      Ini(text);
      break;
    case 1:
      Registry(text);
      break;
    default:
      Environment(text);
      break;
  }
  return 0;
}
