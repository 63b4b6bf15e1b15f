// A file the user picks in the firmware dialog: its bytes stored as
// ostragon.exe and kestrel.bin and put through the package tests, and the
// path the dialog hands over cut into folder and name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "firmware/FirmwarePackage.h"
#include "fuzz/FuzzFiles.h"

namespace {

const std::string& Folder() {
  static const std::string folder = corvane::fuzz::MakeFolder("member");
  return folder;
}

// The field spells the executable's name, letters in either case.
bool FieldMatches(const uint8_t* data, size_t size, size_t offset) {
  static const char kName[] = "ostragon.exe";
  if (size < offset + corvane::kNameFieldSize) return false;
  for (size_t i = 0; i < corvane::kNameFieldSize; ++i) {
    uint8_t c = data[offset + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    if (c != static_cast<uint8_t>(kName[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The names as a CD made for Windows may spell them.
  const bool upper = size > 0 && (data[0] & 1);
  const std::string exe = Folder() + (upper ? "/OSTRAGON.EXE" : "/ostragon.exe");
  const std::string kernel = Folder() + (upper ? "/Kestrel.Bin" : "/kestrel.bin");
  if (!corvane::fuzz::WriteWhole(exe, data, size) || !corvane::fuzz::WriteWhole(kernel, data, size)) return 0;

  const corvane::PackageCheck e = corvane::CheckPackageMember(exe);
  if (e.accepted != FieldMatches(data, size, corvane::kExecutableFieldOffset)) __builtin_trap();
  if (!e.accepted && e.message != corvane::kInvalidExecutableText) __builtin_trap();
  const corvane::PackageCheck k = corvane::CheckPackageMember(kernel);
  if (k.accepted != FieldMatches(data, size, corvane::kKernelFieldOffset)) __builtin_trap();
  if (!k.accepted && k.message != corvane::kInvalidKernelText) __builtin_trap();
  std::remove(exe.c_str());
  std::remove(kernel.c_str());

  // The same bytes as a path: name and folder together give it back.
  const std::string path(reinterpret_cast<const char*>(data), size);
  std::string name = "unchanged", folder = "unchanged";
  corvane::GetFileName(path, name);
  corvane::GetFileDirectory(path, folder);
  if (path.empty()) {
    if (name != "unchanged" || folder != "unchanged") __builtin_trap();
    return 0;
  }
  if (name.find_first_of("/\\") != std::string::npos) __builtin_trap();
  if (folder.empty()) {
    if (name != path) __builtin_trap();
  } else if (folder.back() != '/' || folder.size() + name.size() != path.size() ||
             path.compare(0, folder.size() - 1, folder, 0, folder.size() - 1) != 0 ||
             path.compare(folder.size(), std::string::npos, name) != 0) {
    __builtin_trap();
  }
  return 0;
}
