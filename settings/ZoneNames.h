#pragma once
// Time-zone names people use. The unit keeps a position in the PC's list of
// zones, whose subkeys carry Windows zone ids; people and scripts name zones
// the IANA way ("Europe/Berlin", "UTC"). ICU carries the mapping between the
// two, so the program keeps no table of its own that could drift from it.

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// True for a text that can only mean an IANA zone name: it holds a slash
// ("Europe/Berlin", "Etc/GMT+5") or is "UTC". Others ("Tokyo", "GMT") are
// searched in the list's display names instead.
bool LooksLikeIanaZone(const std::string& text);

// The Windows zone id an IANA name maps to ("Europe/Berlin" gives "W. Europe
// Standard Time"), or nothing when ICU does not know the name.
std::optional<std::string> WindowsZoneOf(const std::string& iana);

struct ListedTimeZone;

// Which entry of the list a name given by a person means: its index in the
// list, an exact display name, an IANA name, or a unique part of a display
// name (any case). On failure, why, in words that start with the given text
// in quotes ("'GMT' matches 3 time zones: ...").
struct ZoneMatch {
  int index = -1;
  std::string refusal;
  bool ok() const { return index >= 0; }
};
ZoneMatch MatchTimeZone(const std::vector<ListedTimeZone>& zones, const std::string& given);

// The canonical IANA location names that map to a Windows zone id, sorted.
std::vector<std::string> IanaZonesOf(const std::string& windowsZone);

}  // namespace corvane
