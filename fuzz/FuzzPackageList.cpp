// The package list (corvane.cvi) comes on the firmware CD, or from wherever
// the user points the dialog: any bytes read as entries, and any bytes
// checked as a package, which may name nothing outside the list's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/CheckedPackage.h"
#include "firmware/PackageList.h"
#include "fuzz/FuzzFiles.h"

namespace {

std::string Folder() {
  static std::string folder = [] {
    const std::string path = corvane::fuzz::MakeFolder("list");
    // Ways out for the entries to find: links to the parent and to the root,
    // and a file and a folder that are fine to name.
    if (symlink("..", (path + "/up").c_str()) != 0 || symlink("/", (path + "/root").c_str()) != 0 ||
        mkdir((path + "/sub").c_str(), 0755) != 0)
      std::abort();
    if (FILE* f = std::fopen((path + "/sub/a.bin").c_str(), "wb")) std::fclose(f);
    return path;
  }();
  return folder;
}

bool IsWithin(const std::string& root, const std::string& path) {
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// What every accepted package holds, whatever the list said.
void CheckPackage(const std::vector<std::string>& expected) {
  const std::string folder = Folder();
  const corvane::CheckedPackage package = corvane::CheckPackageList(folder + "/corvane.cvi");
  if (!package.accepted) {
    if (package.refusal.empty() || !package.entries.empty()) __builtin_trap();
    return;
  }
  if (!package.refusal.empty()) __builtin_trap();
  if (package.entries.empty() || package.entries.size() > corvane::kMaxPackageEntries) __builtin_trap();
  if (package.entries.size() != expected.size()) __builtin_trap();
  char* root = realpath(folder.c_str(), nullptr);
  if (root == nullptr) std::abort();
  const std::string rootPath(root);
  std::free(root);
  for (size_t i = 0; i < expected.size(); ++i) {
    const corvane::PackageEntry& entry = package.entries[i];
    std::string local = folder + "/" + expected[i];
    for (char& c : local)
      if (c == '\\') c = '/';
    if (entry.localPath != local) __builtin_trap();
    if (entry.remoteName.empty() || entry.remoteName.find_first_of("/\\") != std::string::npos) __builtin_trap();
    if (expected[i].empty() || expected[i][0] == '/' || expected[i][0] == '\\') __builtin_trap();
    // No ".." part, with either separator.
    const std::string parts = "/" + local.substr(folder.size() + 1) + "/";
    if (parts.find("/../") != std::string::npos) __builtin_trap();
    // Whatever exists resolves inside the folder and is a regular file.
    if (char* real = realpath(entry.localPath.c_str(), nullptr)) {
      const std::string resolved(real);
      std::free(real);
      struct stat st {};
      if (!IsWithin(rootPath, resolved) || stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) __builtin_trap();
    }
  }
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
  if (!corvane::fuzz::WriteWhole(path, data, size)) return 0;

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

  CheckPackage(expected);
  std::remove(path.c_str());
  return 0;
}
