#pragma once
// The About box's first line: program name and version, then who owns it.

#include <string>

namespace corvane {

// "CorvaneTools Version 2.00", a blank and a tab, a line break, and the
// ownership line. The version number is IDS_TOOL_VERSION.
std::string ToolVersionLine();

}  // namespace corvane
