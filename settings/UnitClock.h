#pragma once
// What instant a reading of the unit's clock stands for.
//
// The unit's clock (and its start-up time) is wall time with no zone of its
// own: it is the time in the zone the unit was given, which the unit keeps
// only as a position in the PC's time-zone list. That list's display names
// start with the zone's offset from UTC in brackets: "(GMT+01:00) Amsterdam,
// ...", "(GMT-05:00) Eastern Time ...", "(GMT) Casablanca, ...".
//
// The conversion takes that bracketed offset as the zone's standard offset
// and nothing else: the unit is told no daylight-saving rule we could know
// (the rule text it gets has a placeholder daylight zone and no dates), so a
// unit in a zone that keeps summer time, and whose clock someone set to
// summer time, reads one hour ahead of what this returns for the six months
// it applies. Whoever compares the unit's clock with a true clock should
// allow for that.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/DateTime.h"

namespace corvane {

// The offset east of UTC, in seconds, of a display name that starts with a
// bracketed "(GMT)", "(GMT+hh:mm)" or "(GMT-hh:mm)" (UTC in place of GMT is
// taken too); empty for any other name.
std::optional<int32_t> ZoneOffsetSeconds(const std::string& displayName);

// The UTC instant, in milliseconds since 1970-01-01T00:00:00Z, of a reading
// of the unit's clock in the zone with this display name. Empty when the
// zone's name carries no offset or the record is no real date and time
// (month 13, February 30, hour 24; the day of the week is not looked at).
std::optional<int64_t> UnitTimeToUtcMilliseconds(const DateTimeRecord& record, const std::string& zoneDisplayName);

// The reading as ISO 8601 with the zone's standard offset,
// "2026-12-13T13:21:53+01:00" ("Z" never: an offset of zero is "+00:00", as
// the zone's own). Without a usable offset in the name, the wall time alone
// ("2026-12-13T13:21:53"); empty when the record is no real date and time.
std::optional<std::string> UnitTimeIso8601(const DateTimeRecord& record, const std::string& zoneDisplayName);

}  // namespace corvane
