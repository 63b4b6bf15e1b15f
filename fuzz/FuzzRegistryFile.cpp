// The registry file is a text a person may edit: loading any bytes must end
// in a hive or in the file kept aside, and a loaded hive must save and load
// back to the same keys.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "fuzz/FuzzFiles.h"
#include "platform/RegistryStore.h"

namespace {

const std::string& Folder() {
  static const std::string folder = corvane::fuzz::MakeFolder("reg");
  return folder;
}

void Walk(const corvane::RegistryStore& store, const std::string& key, int depth) {
  if (depth > 8) return;
  char name[100];
  for (uint32_t i = 0; i < 64; ++i) {
    corvane::RegResult r = store.EnumSubkey(key, i, name, sizeof name);
    if (r == corvane::RegResult::NoMoreItems || r == corvane::RegResult::NotFound) break;
    if (r != corvane::RegResult::Success) continue;
    std::string child = key.empty() ? name : key + "\\" + name;
    corvane::RegType type;
    std::vector<uint8_t> data;
    store.QueryValue(child, "Display", &type, &data);
    Walk(store, child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/HKEY_LOCAL_MACHINE.reg";
  if (!corvane::fuzz::WriteWhole(path, data, size)) return 0;

  // A read-only look leaves the file exactly as it was, damaged or not.
  corvane::RegistryStore look(path);
  look.LoadReadOnly();
  if (!look.KeptAsidePath().empty() ||
      !corvane::fuzz::HoldsExactly(path, std::string(reinterpret_cast<const char*>(data), size)))
    __builtin_trap();

  corvane::RegistryStore store(path);
  store.Load();
  if (!store.KeptAsidePath().empty()) {
    std::remove(store.KeptAsidePath().c_str());
    return 0;
  }
  Walk(store, "", 0);
  // A change writes the hive out again; it must read back.
  if (store.CreateKey("Software\\Tessaly\\Corvane\\IP\\127.0.0.1") == corvane::RegResult::Success) {
    corvane::RegistryStore again(path);
    again.Load();
    if (!again.KeptAsidePath().empty() || !again.KeyExists("Software\\Tessaly\\Corvane\\IP\\127.0.0.1"))
      __builtin_trap();
  }
  std::remove(path.c_str());
  return 0;
}
