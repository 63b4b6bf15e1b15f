/*
 * Converts between IANA zone names and the Windows zone ids carried by the PC's zone list, with
 * ICU doing each lookup, and turns what a person typed into an index of that list. WindowsZoneOf
 * screens the name, asks ICU through RawWindowsZone and folds ICU's UTC id into the list's
 * Greenwich Standard Time entry. ZonesByWindowsId runs every canonical location through
 * WindowsZoneOf once, under std::call_once, to build the reverse map that IanaZonesOf reads.
 * MatchTimeZone tries, in turn, a decimal index, an exact display name, an IANA name and a unique
 * case-insensitive part of a display name.
 */
#include "settings/ZoneNames.h"

#include "settings/TimeZoneList.h"

#include <unicode/ucal.h>
#include <unicode/uenum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

namespace corvane {

namespace {

// Size of the buffer for ICU's answer; WindowsZoneOf also refuses input names of this length or
// more.
constexpr int32_t kZoneIdCapacity = 128;  // the longest ids are about 40 characters

// The list carries no zone named for UTC itself; the entry at offset zero
// without daylight saving is the one that keeps UTC all year.
constexpr const char* kUtcWindowsZone = "UTC";
constexpr const char* kUtcListZone = "Greenwich Standard Time";

// Widens each byte to one UTF-16 unit, which is exact only for ASCII; WindowsZoneOf checks for
// that before calling.
std::u16string ToUtf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string ToAscii(const UChar* text, int32_t length) {
  std::string out;
  // Any unit at or above 0x80 becomes '?', so the result is plain ASCII.
  for (int32_t i = 0; i < length; ++i) out += static_cast<char>(text[i] < 0x80 ? text[i] : '?');
  return out;
}

std::optional<std::string> RawWindowsZone(const std::u16string& iana) {
  UChar id[kZoneIdCapacity];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      ucal_getWindowsTimeZoneID(iana.data(), static_cast<int32_t>(iana.size()), id, kZoneIdCapacity, &status);
  // ICU reports the length it needs; zero or a length beyond the buffer gives nothing, while a
  // result exactly filling the buffer is kept because the returned length, not a terminator,
  // bounds the copy.
  if (U_FAILURE(status) || length <= 0 || length > kZoneIdCapacity) return std::nullopt;
  return ToAscii(id, length);
}

// Every canonical location, grouped by the Windows zone it maps to; built
// once, the first time a listing is asked for.
const std::map<std::string, std::vector<std::string>>& ZonesByWindowsId() {
  static std::map<std::string, std::vector<std::string>> byId;
  static std::once_flag built;
  std::call_once(built, [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UEnumeration, decltype(&uenum_close)> zones(
        ucal_openTimeZoneIDEnumeration(UCAL_ZONE_TYPE_CANONICAL_LOCATION, nullptr, nullptr, &status), uenum_close);
    // On failure the map stays empty and call_once still counts as done, so later listings find
    // nothing rather than retrying.
    if (U_FAILURE(status) || !zones) return;
    int32_t length = 0;
    while (const UChar* id = uenum_unext(zones.get(), &length, &status)) {
      // A failed step ends the walk; the entries gathered so far are kept.
      if (U_FAILURE(status)) break;
      const std::string name = ToAscii(id, length);
      // Locations that map to no Windows zone are left out.
      const std::optional<std::string> windows = WindowsZoneOf(name);
      if (windows) byId[*windows].push_back(name);
    }
    // WindowsZoneOf("UTC") answers the Greenwich Standard Time entry, so "UTC" is added to that
    // group for IanaZonesOf to list.
    byId[kUtcListZone].push_back("UTC");
    // Sorting once here lets IanaZonesOf hand out each group already ordered.
    for (auto& [windows, names] : byId) std::sort(names.begin(), names.end());
  });
  return byId;
}

}  // namespace

bool LooksLikeIanaZone(const std::string& text) {
  // "Etc/GMT+5" passes; "Tokyo", "/x" and "x/" do not. For an empty text the slash search fails
  // first, so front() and back() are never reached.
  return text == "UTC" || (text.find('/') != std::string::npos && text.front() != '/' && text.back() != '/');
}

std::optional<std::string> WindowsZoneOf(const std::string& iana) {
  // Empty names and names too long for kZoneIdCapacity are refused before ICU is asked.
  if (iana.empty() || iana.size() >= kZoneIdCapacity) return std::nullopt;
  // Non-ASCII bytes are refused so the byte widening in ToUtf16 stays exact.
  if (std::any_of(iana.begin(), iana.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::nullopt;
  std::optional<std::string> windows = RawWindowsZone(ToUtf16(iana));
  // ICU's own UTC id is swapped for the list's zone, so a lookup of "UTC" finds the Greenwich
  // Standard Time entry.
  if (windows && *windows == kUtcWindowsZone) return std::string(kUtcListZone);
  return windows;
}

namespace {

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

constexpr size_t kMatchesShown = 8;

}  // namespace

ZoneMatch MatchTimeZone(const std::vector<ListedTimeZone>& zones, const std::string& given) {
  ZoneMatch match;
  // Every refusal starts with the given text in quotes.
  const std::string quoted = "'" + given + "'";
  if (zones.empty()) {
    match.refusal = quoted + ": this PC's list of time zones is empty";
    return match;
  }
  // A text of digits only is always taken as an index and never searched as a name.
  if (!given.empty() && given.find_first_not_of("0123456789") == std::string::npos) {
    // More than four digits is refused before std::stoul, which keeps the conversion in range;
    // with 140 entries "139" gives index 139 while "140" gives "the list has 140 entries (0 to
    // 139)".
    if (given.size() > 4 || std::stoul(given) >= zones.size()) {
      match.refusal = quoted + ": the list has " + std::to_string(zones.size()) + " entries (0 to " +
                      std::to_string(zones.size() - 1) + ")";
    } else {
      match.index = std::stoi(given);
    }
    return match;
  }
  // An exact display name wins before any IANA or partial match.
  for (size_t i = 0; i < zones.size(); ++i) {
    if (zones[i].displayName == given) {
      match.index = static_cast<int>(i);
      return match;
    }
  }
  // Only texts that LooksLikeIanaZone accepts reach ICU; the rest go to the partial search.
  if (LooksLikeIanaZone(given)) {
    const std::optional<std::string> windows = WindowsZoneOf(given);
    if (!windows) {
      match.refusal = quoted + " is no time zone name known here (try corvanectl timezones)";
      return match;
    }
    for (size_t i = 0; i < zones.size(); ++i) {
      if (zones[i].keyName == *windows) {
        match.index = static_cast<int>(i);
        return match;
      }
    }
    // ICU knows the name, but no entry of this PC's list carries its Windows id.
    match.refusal = quoted + " is the zone '" + *windows + "', which this PC's list lacks";
    return match;
  }
  std::vector<size_t> matches;
  const std::string wanted = Lowered(given);
  for (size_t i = 0; i < zones.size(); ++i)
    if (!wanted.empty() && Lowered(zones[i].displayName).find(wanted) != std::string::npos) matches.push_back(i);
  if (matches.size() == 1) {
    match.index = static_cast<int>(matches[0]);
    return match;
  }
  if (matches.empty()) {
    match.refusal = quoted + " matches no time zone of this PC's list";
    return match;
  }
  // Ambiguous text lists the matching indexes with their names, at most kMatchesShown of them:
  // with 11 matches, eight lines follow and then "  ...".
  match.refusal = quoted + " matches " + std::to_string(matches.size()) + " time zones:";
  for (size_t i = 0; i < matches.size() && i < kMatchesShown; ++i)
    match.refusal += "\n  " + std::to_string(matches[i]) + "  " + zones[matches[i]].displayName;
  if (matches.size() > kMatchesShown) match.refusal += "\n  ...";
  return match;
}

std::vector<std::string> IanaZonesOf(const std::string& windowsZone) {
  const auto& byId = ZonesByWindowsId();
  const auto found = byId.find(windowsZone);
  // An unknown id gives an empty list; a found group is returned as a copy of the shared map's
  // entry.
  return found == byId.end() ? std::vector<std::string>() : found->second;
}

}  // namespace corvane
