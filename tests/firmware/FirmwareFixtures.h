#pragma once
// Files for the firmware tests: a folder of their own, package members with
// the name field where the unit's tools put it, and byte-exact reads.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/Folders.h"
#include "tests/support/TempDir.h"

namespace corvane::testing {

// A folder of its own for each test, removed afterwards.
using FirmwareFolder = TempDir;

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// `size` bytes that are not all alike (seeded), with `field` written at `offset`.
inline std::string MemberBytes(size_t size, size_t offset, const std::string& field, unsigned seed = 7) {
  std::string bytes(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  for (size_t i = 0; i < field.size() && offset + i < size; ++i) bytes[offset + i] = field[i];
  return bytes;
}

// A member that passes its test: the executable's name at the member's offset.
inline std::string ValidExecutable(size_t size = 4096, unsigned seed = 1) {
  return MemberBytes(size, 904, "ostragon.exe", seed);
}
inline std::string ValidKernel(size_t size = 8192, unsigned seed = 2) {
  return MemberBytes(size, 1292, "ostragon.exe", seed);
}

}  // namespace corvane::testing
