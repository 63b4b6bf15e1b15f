#pragma once
// Text split into its lines, for whatever arrives as one block with line
// ends of either kind (a profile file, a burst of server replies).

#include <string>
#include <vector>

namespace corvane {

// Each line without its "\n" or "\r\n"; a last line with no end counts, an
// end at the very end adds no empty line after it.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace corvane
