#include "about/VersionLine.h"

#include "res/StringTable.h"

namespace corvane {

std::string ToolVersionLine() {
  // The blank and tab before the break belong to the version text (a label
  // shows them as nothing); they are kept, not trimmed away.
  return std::string("CorvaneTools Version ") + LoadStringById(IDS_TOOL_VERSION) + " \t\n" + "Copyright (C) Tessaly";
}

}  // namespace corvane
