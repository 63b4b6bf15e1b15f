#pragma once
// Files for the fuzz targets that hand their input to code reading from disk.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace corvane::fuzz {

// A new folder of the target's own (corvane-fuzz-NAME-*), memory-backed when
// there is such a place: the stores flush every write, and a run makes
// millions of them. No folder, no run: the target cannot do its work.
inline std::string MakeFolder(const std::string& name) {
  std::string shm = "/dev/shm/corvane-fuzz-" + name + "-XXXXXX";
  std::string tmp = "/tmp/corvane-fuzz-" + name + "-XXXXXX";
  const char* made = mkdtemp(shm.data());
  if (made == nullptr) made = mkdtemp(tmp.data());
  if (made == nullptr) std::abort();
  return std::string(made);
}

// The bytes as the whole file at path; false when it could not be written.
inline bool WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Whether the file at path holds exactly `bytes`.
inline bool HoldsExactly(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string read;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) read.append(buffer, n);
  std::fclose(f);
  return read == bytes;
}

}  // namespace corvane::fuzz
