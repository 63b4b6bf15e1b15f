#include "about/VersionLine.h"

#include "res/StringTable.h"

namespace corvane {

std::string ToolVersionLine() {
  // The blank and tab before the break have always been there; keep the line
  // byte for byte as it was.
  return std::string("CorvaneTools Version ") + LoadStringById(IDS_TOOL_VERSION) + " \t\n" +
         "Copyright (C) Tessaly";
}

}  // namespace corvane
