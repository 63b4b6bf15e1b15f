// The package list (corvane.cvi) comes on the firmware CD, or from wherever
// the user points the dialog: any bytes read as entries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/PackageList.h"

namespace {

std::string Folder() {
  static std::string folder = [] {
    // Memory-backed when there is such a place: the stores flush every write.
    char shm[] = "/dev/shm/corvane-fuzz-list-XXXXXX";
    char tmp[] = "/tmp/corvane-fuzz-list-XXXXXX";
    const char* made = mkdtemp(shm);
    if (made == nullptr) made = mkdtemp(tmp);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return folder;
}

// The entries as text mode and 31-character reads give them, worked out the
// plain way: CR LF is one line feed, Ctrl-Z ends the text.
std::vector<std::string> ExpectedEntries(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && data[i] != 0x1A; ++i) {
    if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') {
      text.push_back('\n');
      ++i;
    } else {
      text.push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    std::string entry;
    while (entry.size() < corvane::kListReadLimit && at < text.size()) {
      entry.push_back(text[at++]);
      if (entry.back() == '\n') break;
    }
    if (entry.back() == '\n') entry.pop_back();
    const size_t zero = entry.find('\0');
    if (zero != std::string::npos) entry.resize(zero);
    out.push_back(entry);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/corvane.cvi";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const std::vector<std::string> expected = ExpectedEntries(data, size);
  corvane::PackageList list;
  if (!list.Open(path)) __builtin_trap();
  std::string entry;
  size_t n = 0;
  while (list.ReadEntry(&entry)) {
    if (n >= expected.size() || entry != expected[n]) __builtin_trap();
    if (entry.size() > corvane::kListReadLimit) __builtin_trap();
    ++n;
  }
  if (list.Failed() || n != expected.size() || !entry.empty()) __builtin_trap();
  // At the end it stays at the end.
  if (list.ReadEntry(&entry)) __builtin_trap();
  list.Close();
  std::remove(path.c_str());
  return 0;
}
