#pragma once
// The names in a folder, for tests that check what a run left behind.

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::testing {

// The names in `folder` but "." and "..", sorted; empty when it cannot be read.
inline std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace corvane::testing
