#pragma once
// A folder of its own under the system's temporary folder, removed with
// everything in it when it goes. Header-only, so the benchmarks use it too.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace corvane::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "corvane-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() { Remove(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // Removes the folder now (a test that checks what happens without it).
  void Remove() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

}  // namespace corvane::testing
