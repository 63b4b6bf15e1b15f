#pragma once
// The log-on that a switch of the private network saves in the profile, in
// plain text, for the automatic connect after the restart.

namespace corvane {

class IniProfile;

// Empties "LogOn" "Password" and "UserName". The start after the restart
// needs them once; kept, the password would stay on disk for ever. Called
// once they are read, and at any start that will not read them (they can
// only be left over from an earlier run). False when the profile could not
// be written.
bool ClearSavedLogOn(IniProfile& profile);

}  // namespace corvane
