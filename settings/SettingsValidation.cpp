/*
 * Checks settings values before anything is sent and returns the first problem as a field and a
 * message. CheckAddresses and CheckSntpServer hold the address rules, and CheckNewCredential and
 * CheckLogOnCredential hold the credential rules. ValidateSettings applies them to the dialog's
 * form in the dialog's order, and CheckSettingsChanges applies them again to a plan from
 * PlanSettings, so both paths keep the same rules.
 */
#include "settings/SettingsValidation.h"

#include <cstdint>

namespace corvane {

namespace {

// Only the first %s is replaced; a format without one comes back unchanged.
std::string WithText(const char* format, const std::string& text) {
  std::string message = format;
  size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, text);
  return message;
}

SettingsRefusal Refuse(SettingsField field, std::string message) { return {field, std::move(message)}; }

// The message of a text that is no address at all, naming the field.
const char* SyntaxMessage(SettingsField field) {
  switch (field) {
    case SettingsField::IpAddress: return "%s: Unrecognized IP address format.";
    case SettingsField::SubnetMask: return "%s: Unrecognized Subnet Mask IP address format.";
    case SettingsField::Dns: return "%s: Unrecognized DNS IP address format.";
    case SettingsField::Gateway: return "%s: Unrecognized Gateway IP address format.";
    case SettingsField::SntpServer: return "%s: Unrecognized time server IP address format.";
    default: return "%s: Unrecognized IP address format.";
  }
}

bool IsMulticast(Ipv4Address a) { return (a.HostOrder() >> 28) == 0xE; }

// "between 10.0.0.1 and 10.0.0.254" for the hosts of a subnet of 30 bits or fewer.
std::string HostRange(uint32_t network, uint32_t broadcast) {
  return "between " + Ipv4Address::FromHostOrder(network + 1).ToText() + " and " +
         Ipv4Address::FromHostOrder(broadcast - 1).ToText();
}

}  // namespace

SettingsCheck CheckAddresses(const AddressFields& fields) {
  struct Field {
    SettingsField field;
    // A reference to the caller's text; parsed stays empty for a field that is unknown, or left
    // blank when it is not the unit's address.
    const std::optional<std::string>& text;
    std::optional<Ipv4Address> parsed;
  };
  Field all[] = {{SettingsField::IpAddress, fields.ipAddress, std::nullopt},
                 {SettingsField::SubnetMask, fields.subnetMask, std::nullopt},
                 {SettingsField::Dns, fields.dns, std::nullopt},
                 {SettingsField::Gateway, fields.gateway, std::nullopt}};
  // Every given field has its syntax checked first, in field order, so the first text that is no
  // address is reported before any rule that combines fields.
  for (Field& f : all) {
    if (!f.text) continue;
    // Only the unit's own address may not be left blank.
    if (f.text->empty() && f.field != SettingsField::IpAddress) continue;
    f.parsed = ParseIpv4(*f.text);
    if (!f.parsed) return Refuse(f.field, WithText(SyntaxMessage(f.field), *f.text));
  }
  // The indices follow the order of all; the DNS address needs no rule beyond its syntax.
  const std::optional<Ipv4Address>& ip = all[0].parsed;
  const std::optional<Ipv4Address>& mask = all[1].parsed;
  const std::optional<Ipv4Address>& gateway = all[3].parsed;

  if (mask && !IsContiguousMask(*mask)) {
    return Refuse(SettingsField::SubnetMask,
                  *fields.subnetMask +
                      ": Not a subnet mask. A subnet mask has all its one bits before its zero bits; "
                      "type one such as 255.255.255.0 or 255.255.0.0.");
  }
  if (ip) {
    const uint32_t a = ip->HostOrder();
    if (a == 0 || a == 0xFFFFFFFFu || IsMulticast(*ip)) {
      return Refuse(SettingsField::IpAddress,
                    *fields.ipAddress +
                        ": Cannot be Corvane's IP address. 0.0.0.0, 255.255.255.255 and multicast addresses "
                        "(224.0.0.0 to 239.255.255.255) name no single unit; type the address the unit is to have.");
    }
  }
  // The subnet rules need both the address and the mask, so with either one unknown or blank they
  // are left out and the check passes.
  if (!ip || !mask) return std::nullopt;

  const uint32_t m = mask->HostOrder();
  const uint32_t network = ip->HostOrder() & m;
  const uint32_t broadcast = network | ~m;
  const std::string subnet =
      Ipv4Address::FromHostOrder(network).ToText() + "/" + std::to_string(MaskPrefixLength(*mask));
  // A subnet of two addresses or one has no network or broadcast address to avoid.
  const bool hasHostRange = MaskPrefixLength(*mask) <= 30;
  if (hasHostRange && (ip->HostOrder() == network || ip->HostOrder() == broadcast)) {
    return Refuse(SettingsField::IpAddress,
                  *fields.ipAddress + ": Is the " + (ip->HostOrder() == network ? "network" : "broadcast") +
                      " address of Corvane's subnet " + subnet + ", not a unit's address. Type an address " +
                      HostRange(network, broadcast) + ", or change the subnet mask.");
  }
  if (gateway && gateway->HostOrder() != 0) {
    const uint32_t g = gateway->HostOrder();
    // With a /31 or /32 mask, any address that shares the network bits counts as inside; otherwise
    // the network and broadcast addresses are refused as gateways too.
    const bool inside = (g & m) == network && (!hasHostRange || (g != network && g != broadcast));
    if (!inside) {
      return Refuse(SettingsField::Gateway,
                    *fields.gateway + ": The gateway lies outside Corvane's subnet " + subnet +
                        ", so the unit could not reach it. Type a gateway " +
                        (hasHostRange ? HostRange(network, broadcast) : std::string("inside that subnet")) +
                        ", or 0.0.0.0 for none.");
    }
  }
  return std::nullopt;
}

SettingsCheck CheckSntpServer(bool enabled, const std::string& server) {
  // A blank server passes only with SNTP off; with SNTP on, a blank server goes to ParseIpv4 like
  // any other text.
  if (server.empty() && !enabled) return std::nullopt;
  if (!ParseIpv4(server))
    return Refuse(SettingsField::SntpServer, WithText(SyntaxMessage(SettingsField::SntpServer), server));
  return std::nullopt;
}

namespace {

// A byte the unit's log-on cannot carry: C0 controls (line breaks and NUL
// among them), DEL and the C1 controls of Latin-1.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    // The bytes are read as unsigned, so 0x80 to 0x9F are caught rather than seen as negative
    // chars.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
  }
  return false;
}

}  // namespace

SettingsCheck CheckNewCredential(SettingsField field, const std::string& text) {
  const bool user = field == SettingsField::NewUserName;
  if (text.empty()) return Refuse(field, user ? "Invalid user name..." : "Invalid Password...");
  const std::string what = user ? "The new user name" : "The new password";
  if (HasControlCharacter(text)) {
    return Refuse(field, what +
                             " holds a line break or another control character, which Corvane's log-on cannot take: "
                             "the unit could not be logged on to again. Type it with letters, digits and signs only.");
  }
  // size counts bytes, so a character of several bytes counts for more than one toward
  // kCredentialLimit.
  if (text.size() > kCredentialLimit) {
    return Refuse(field, what + " has more than " + std::to_string(kCredentialLimit) +
                             " characters, more than the log-on takes: the unit could not be logged on to again. "
                             "Type at most " +
                             std::to_string(kCredentialLimit) + " characters.");
  }
  return std::nullopt;
}

// Unlike CheckNewCredential, an empty text passes here, and the refusal is only a message built on
// the caller's what.
std::optional<std::string> CheckLogOnCredential(const std::string& what, const std::string& text) {
  if (HasControlCharacter(text))
    return what + " holds a line break or another control character, which no unit's log-on takes.";
  if (text.size() > kCredentialLimit)
    return what + " has more than " + std::to_string(kCredentialLimit) +
           " characters, more than a unit's log-on takes; it is not cut to fit.";
  return std::nullopt;
}

SettingsCheck ValidateSettings(const SettingsForm& form) {
  // The checks run in this order and stop at the first failure: user name, password, addresses,
  // time server, time zone.
  if (form.changeUserName) {
    if (SettingsCheck bad = CheckNewCredential(SettingsField::NewUserName, form.newUserId)) return bad;
  }
  if (form.changePassword) {
    // A blank confirmation, or one that differs from the new password, is refused before the
    // password's own rules run.
    if (form.confirmPassword.empty() || form.newPassword != form.confirmPassword)
      return Refuse(SettingsField::NewPassword, "Invalid Password...");
    if (SettingsCheck bad = CheckNewCredential(SettingsField::NewPassword, form.newPassword)) return bad;
  }
  // The addresses are checked only when the dialog marks them changed; the time server is checked
  // every time, because every plan sends the time sync request.
  if (form.ipChanged) {
    if (SettingsCheck bad = CheckAddresses({form.ipAddress, form.subnetMask, form.dns, form.gateway})) return bad;
  }
  if (SettingsCheck bad = CheckSntpServer(form.sntpEnabled, form.sntpServer)) return bad;
  if (form.timeZoneChanged && form.timeZoneName.empty())
    return Refuse(SettingsField::TimeZone, "No time zone is selected.");
  return std::nullopt;
}

SettingsCheck CheckSettingsChanges(const SettingsChanges& changes) {
  if (changes.addresses) {
    const IpSettings& a = *changes.addresses;
    if (SettingsCheck bad = CheckAddresses({a.ipAddress, a.subnetMask, a.dns, a.gateway})) return bad;
  }
  // Both halves are checked, including a half that PlanSettings took from the log-on credentials,
  // so an empty log-on half is refused here just as an empty new one would be.
  if (changes.credentials) {
    if (SettingsCheck bad = CheckNewCredential(SettingsField::NewUserName, changes.credentials->userName)) return bad;
    if (SettingsCheck bad = CheckNewCredential(SettingsField::NewPassword, changes.credentials->password)) return bad;
  }
  // The time zone is not checked here; MakeSetTimeZone refuses what it cannot send when that step
  // is built.
  if (changes.timeSync) {
    if (SettingsCheck bad = CheckSntpServer(changes.timeSync->enabled, changes.timeSync->server)) return bad;
  }
  return std::nullopt;
}

}  // namespace corvane
