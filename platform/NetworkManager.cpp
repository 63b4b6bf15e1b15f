#include "platform/NetworkManager.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "platform/Ipv4Address.h"

namespace corvane {

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManagerIface = "org.freedesktop.NetworkManager";
constexpr const char* kDeviceIface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kActiveIface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";
constexpr const char* kPermissionDenied = "org.freedesktop.NetworkManager.PermissionDenied";

// Reading is quick or NetworkManager is stuck; a change may wait for the
// user to type a password into the desktop's authentication dialog.
constexpr uint64_t kQueryLimitUsec = 5ull * 1000 * 1000;
constexpr uint64_t kProbeLimitUsec = 2ull * 1000 * 1000;
constexpr uint64_t kChangeLimitUsec = 120ull * 1000 * 1000;
// NetworkManager's device type of the loopback device: nothing to add to.
constexpr uint32_t kDeviceTypeLoopback = 32;
constexpr uint32_t kDeviceStateActivated = 100;
// Deeper than any settings NetworkManager sends; a reply nested further is refused.
constexpr int kMaxDepth = 32;

// ---- one value of any D-Bus type, read from a message and written back ----

struct BusValue {
  char type = 0;
  std::string signature;  // the whole type of this value
  uint64_t number = 0;    // integers and booleans, as their bits
  double real = 0;
  std::string text;             // s, o, g
  std::vector<BusValue> items;  // array elements, struct fields, {key, value}, the variant's value
};

int ReadValue(sd_bus_message* m, BusValue* out, int depth) {
  if (depth > kMaxDepth) return -EBADMSG;
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, &type, &contents);
  if (r <= 0) return r;
  out->type = type;
  switch (type) {
    case SD_BUS_TYPE_ARRAY:
    case SD_BUS_TYPE_VARIANT:
    case SD_BUS_TYPE_STRUCT:
    case SD_BUS_TYPE_DICT_ENTRY: {
      const std::string inner = contents ? contents : "";
      if (type == SD_BUS_TYPE_ARRAY) out->signature = "a" + inner;
      if (type == SD_BUS_TYPE_VARIANT) out->signature = "v";
      if (type == SD_BUS_TYPE_STRUCT) out->signature = "(" + inner + ")";
      if (type == SD_BUS_TYPE_DICT_ENTRY) out->signature = "{" + inner + "}";
      // The element type of an empty array is kept for writing it back.
      if (type == SD_BUS_TYPE_ARRAY) out->text = inner;
      r = sd_bus_message_enter_container(m, type, contents);
      if (r < 0) return r;
      for (;;) {
        BusValue item;
        r = ReadValue(m, &item, depth + 1);
        if (r < 0) return r;
        if (r == 0) break;
        out->items.push_back(std::move(item));
      }
      r = sd_bus_message_exit_container(m);
      return r < 0 ? r : 1;
    }
    case SD_BUS_TYPE_STRING:
    case SD_BUS_TYPE_OBJECT_PATH:
    case SD_BUS_TYPE_SIGNATURE: {
      const char* s = nullptr;
      r = sd_bus_message_read_basic(m, type, &s);
      if (r < 0) return r;
      out->text = s ? s : "";
      break;
    }
    case SD_BUS_TYPE_DOUBLE:
      r = sd_bus_message_read_basic(m, type, &out->real);
      if (r < 0) return r;
      break;
    case SD_BUS_TYPE_BYTE:
    case SD_BUS_TYPE_BOOLEAN:
    case SD_BUS_TYPE_INT16:
    case SD_BUS_TYPE_UINT16:
    case SD_BUS_TYPE_INT32:
    case SD_BUS_TYPE_UINT32:
    case SD_BUS_TYPE_INT64:
    case SD_BUS_TYPE_UINT64: {
      // Read into storage of the type's own size: sd-bus writes exactly that.
      union {
        uint8_t y;
        int b;
        uint16_t q;
        uint32_t u;
        uint64_t t;
      } storage{};
      storage.t = 0;
      r = sd_bus_message_read_basic(m, type, &storage);
      if (r < 0) return r;
      switch (type) {
        case SD_BUS_TYPE_BYTE: out->number = storage.y; break;
        case SD_BUS_TYPE_BOOLEAN: out->number = storage.b ? 1 : 0; break;
        case SD_BUS_TYPE_INT16:
        case SD_BUS_TYPE_UINT16: out->number = storage.q; break;
        case SD_BUS_TYPE_INT32:
        case SD_BUS_TYPE_UINT32: out->number = storage.u; break;
        default: out->number = storage.t; break;
      }
      break;
    }
    default:
      // File descriptors and anything unknown have no place in settings.
      return -EBADMSG;
  }
  out->signature = std::string(1, type);
  return 1;
}

int WriteValue(sd_bus_message* m, const BusValue& v) {
  int r = 0;
  switch (v.type) {
    case SD_BUS_TYPE_ARRAY:
    case SD_BUS_TYPE_VARIANT:
    case SD_BUS_TYPE_STRUCT:
    case SD_BUS_TYPE_DICT_ENTRY: {
      std::string contents;
      if (v.type == SD_BUS_TYPE_ARRAY) contents = v.signature.substr(1);
      if (v.type == SD_BUS_TYPE_VARIANT) {
        if (v.items.size() != 1) return -EINVAL;
        contents = v.items[0].signature;
      }
      if (v.type == SD_BUS_TYPE_STRUCT || v.type == SD_BUS_TYPE_DICT_ENTRY) {
        contents = v.signature.substr(1, v.signature.size() - 2);
      }
      r = sd_bus_message_open_container(m, v.type, contents.c_str());
      if (r < 0) return r;
      for (const BusValue& item : v.items) {
        r = WriteValue(m, item);
        if (r < 0) return r;
      }
      return sd_bus_message_close_container(m);
    }
    case SD_BUS_TYPE_STRING:
    case SD_BUS_TYPE_OBJECT_PATH:
    case SD_BUS_TYPE_SIGNATURE: return sd_bus_message_append_basic(m, v.type, v.text.c_str());
    case SD_BUS_TYPE_DOUBLE: return sd_bus_message_append_basic(m, v.type, &v.real);
    case SD_BUS_TYPE_BYTE: {
      const uint8_t y = static_cast<uint8_t>(v.number);
      return sd_bus_message_append_basic(m, v.type, &y);
    }
    case SD_BUS_TYPE_BOOLEAN: {
      const int b = v.number ? 1 : 0;
      return sd_bus_message_append_basic(m, v.type, &b);
    }
    case SD_BUS_TYPE_INT16:
    case SD_BUS_TYPE_UINT16: {
      const uint16_t q = static_cast<uint16_t>(v.number);
      return sd_bus_message_append_basic(m, v.type, &q);
    }
    case SD_BUS_TYPE_INT32:
    case SD_BUS_TYPE_UINT32: {
      const uint32_t u = static_cast<uint32_t>(v.number);
      return sd_bus_message_append_basic(m, v.type, &u);
    }
    case SD_BUS_TYPE_INT64:
    case SD_BUS_TYPE_UINT64: return sd_bus_message_append_basic(m, v.type, &v.number);
    default: return -EINVAL;
  }
}

// An empty value of the type; the makers below fill in what the type holds.
BusValue OfType(char type, std::string signature) {
  BusValue v;
  v.type = type;
  v.signature = std::move(signature);
  return v;
}

BusValue Text(const std::string& s) {
  BusValue v = OfType('s', "s");
  v.text = s;
  return v;
}

BusValue Uint32(uint32_t n) {
  BusValue v = OfType('u', "u");
  v.number = n;
  return v;
}

BusValue Variant(BusValue inner) {
  BusValue v = OfType('v', "v");
  v.items.push_back(std::move(inner));
  return v;
}

BusValue Array(const std::string& elementSignature) {
  BusValue v = OfType('a', "a" + elementSignature);
  v.text = elementSignature;
  return v;
}

BusValue Entry(const std::string& key, BusValue value) {
  BusValue v = OfType('e', "{s" + value.signature + "}");
  v.items.push_back(Text(key));
  v.items.push_back(std::move(value));
  return v;
}

// The value under key in a dictionary with text keys (a{s...}), or null.
BusValue* Lookup(BusValue& dict, const std::string& key) {
  if (dict.type != 'a') return nullptr;
  for (BusValue& entry : dict.items) {
    if (entry.type == 'e' && entry.items.size() == 2 && entry.items[0].type == 's' && entry.items[0].text == key) {
      return &entry.items[1];
    }
  }
  return nullptr;
}

// The value inside a variant found under key, when it has the given signature.
BusValue* LookupVariant(BusValue& dict, const std::string& key, const std::string& signature) {
  BusValue* v = Lookup(dict, key);
  if (!v || v->type != 'v' || v->items.size() != 1 || v->items[0].signature != signature) return nullptr;
  return &v->items[0];
}

// ---- the bus ----------------------------------------------------------------

struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() {
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

struct Message {
  sd_bus_message* m = nullptr;
  ~Message() {
    if (m) sd_bus_message_unref(m);
  }
};

struct Failure {
  std::string text;
  bool denied = false;
};

std::string ErrnoText(int r) { return std::strerror(r < 0 ? -r : r); }

bool Open(Bus* bus, Failure* failure) {
  const int r = sd_bus_open_system(&bus->bus);
  if (r < 0) {
    failure->text = "The system bus could not be reached (" + ErrnoText(r) + ").";
    return false;
  }
  return true;
}

// One method call to NetworkManager. Never starts a service that is not
// running; a change may ask the user to authenticate.
bool Call(Bus& bus, const std::string& path, const char* iface, const char* member,
          const std::function<int(sd_bus_message*)>& append, uint64_t limitUsec, bool interactive, Message* reply,
          Failure* failure) {
  Message call;
  int r = sd_bus_message_new_method_call(bus.bus, &call.m, kService, path.c_str(), iface, member);
  if (r >= 0) r = sd_bus_message_set_auto_start(call.m, 0);
  if (r >= 0 && interactive) r = sd_bus_message_set_allow_interactive_authorization(call.m, 1);
  if (r >= 0 && append) r = append(call.m);
  if (r < 0) {
    failure->text = std::string("The request ") + member + " could not be built (" + ErrnoText(r) + ").";
    return false;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  r = sd_bus_call(bus.bus, call.m, limitUsec, &error, &reply->m);
  if (r < 0) {
    if (sd_bus_error_is_set(&error)) {
      failure->text = std::string(error.message ? error.message : "") + " (" + error.name + ")";
      failure->denied = std::strcmp(error.name, kPermissionDenied) == 0 ||
                        std::strcmp(error.name, "org.freedesktop.DBus.Error.AccessDenied") == 0 ||
                        std::strcmp(error.name, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") == 0;
    } else {
      failure->text = std::string("NetworkManager did not answer ") + member + " (" + ErrnoText(r) + ").";
    }
    sd_bus_error_free(&error);
    return false;
  }
  sd_bus_error_free(&error);
  return true;
}

bool GetProperty(Bus& bus, const std::string& path, const char* iface, const char* name, const std::string& signature,
                 BusValue* out, Failure* failure, uint64_t limitUsec = kQueryLimitUsec) {
  Message reply;
  const auto args = [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", iface, name); };
  if (!Call(bus, path, kPropertiesIface, "Get", args, limitUsec, false, &reply, failure)) return false;
  BusValue variant;
  if (ReadValue(reply.m, &variant, 0) <= 0 || variant.type != 'v' || variant.items.size() != 1 ||
      variant.items[0].signature != signature) {
    failure->text = std::string("NetworkManager gave an unexpected value for ") + name + ".";
    return false;
  }
  *out = std::move(variant.items[0]);
  return true;
}

bool ObjectPaths(Bus& bus, const std::string& path, const char* iface, const char* name,
                 std::vector<std::string>* paths, Failure* failure) {
  BusValue list;
  if (!GetProperty(bus, path, iface, name, "ao", &list, failure)) return false;
  for (const BusValue& item : list.items) paths->push_back(item.text);
  return true;
}

// A name the kernel could give an interface: it goes into the profile and on
// the screen, so anything else from the service is left out.
bool IsInterfaceName(const std::string& name) {
  if (name.empty() || name.size() > 15) return false;
  for (const char c : name) {
    if (c <= ' ' || c > '~' || c == '/') return false;
  }
  return true;
}

struct DeviceInfo {
  std::string path;
  NetDevice device;
};

bool ListDevices(Bus& bus, std::vector<DeviceInfo>* out, Failure* failure) {
  Message reply;
  if (!Call(bus, kManagerPath, kManagerIface, "GetDevices", {}, kQueryLimitUsec, false, &reply, failure)) return false;
  BusValue paths;
  if (ReadValue(reply.m, &paths, 0) <= 0 || paths.signature != "ao") {
    failure->text = "NetworkManager gave an unexpected list of devices.";
    return false;
  }
  // Which devices carry the default route: those of the active connection
  // that NetworkManager marks as the default one.
  std::vector<std::string> defaultDevices;
  std::vector<std::string> active;
  Failure ignored;
  if (ObjectPaths(bus, kManagerPath, kManagerIface, "ActiveConnections", &active, &ignored)) {
    for (const std::string& connection : active) {
      BusValue isDefault;
      if (GetProperty(bus, connection, kActiveIface, "Default", "b", &isDefault, &ignored) && isDefault.number) {
        ObjectPaths(bus, connection, kActiveIface, "Devices", &defaultDevices, &ignored);
      }
    }
  }
  for (const BusValue& path : paths.items) {
    BusValue name, managed, type, state;
    if (!GetProperty(bus, path.text, kDeviceIface, "Interface", "s", &name, failure) ||
        !GetProperty(bus, path.text, kDeviceIface, "Managed", "b", &managed, failure) ||
        !GetProperty(bus, path.text, kDeviceIface, "DeviceType", "u", &type, failure) ||
        !GetProperty(bus, path.text, kDeviceIface, "State", "u", &state, failure)) {
      return false;
    }
    if (!managed.number || type.number == kDeviceTypeLoopback || !IsInterfaceName(name.text)) continue;
    DeviceInfo info;
    info.path = path.text;
    info.device.name = name.text;
    info.device.connected = state.number == kDeviceStateActivated;
    for (const std::string& d : defaultDevices) info.device.defaultRoute = info.device.defaultRoute || d == path.text;
    out->push_back(std::move(info));
  }
  return true;
}

bool FindDevice(Bus& bus, const std::string& name, std::string* path, Failure* failure) {
  std::vector<DeviceInfo> devices;
  if (!ListDevices(bus, &devices, failure)) return false;
  for (const DeviceInfo& d : devices) {
    if (d.device.name == name) {
      *path = d.path;
      return true;
    }
  }
  failure->text = "NetworkManager manages no device named \"" + name + "\".";
  return false;
}

struct Applied {
  std::string devicePath;
  BusValue connection;  // a{sa{sv}}
  uint64_t versionId = 0;
};

bool GetApplied(Bus& bus, const std::string& device, Applied* applied, Failure* failure) {
  if (!FindDevice(bus, device, &applied->devicePath, failure)) return false;
  Message reply;
  const auto flags = [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 0u); };
  if (!Call(bus, applied->devicePath, kDeviceIface, "GetAppliedConnection", flags, kQueryLimitUsec, false, &reply,
            failure)) {
    return false;
  }
  BusValue version;
  if (ReadValue(reply.m, &applied->connection, 0) <= 0 || applied->connection.signature != "a{sa{sv}}" ||
      ReadValue(reply.m, &version, 0) <= 0 || version.type != 't') {
    failure->text = "NetworkManager gave an unexpected applied connection for \"" + device + "\".";
    return false;
  }
  applied->versionId = version.number;
  return true;
}

bool Reapply(Bus& bus, const Applied& applied, Failure* failure) {
  Message reply;
  const auto args = [&](sd_bus_message* m) {
    int r = WriteValue(m, applied.connection);
    if (r >= 0) r = sd_bus_message_append(m, "tu", static_cast<uint64_t>(applied.versionId), 0u);
    return r;
  };
  return Call(bus, applied.devicePath, kDeviceIface, "Reapply", args, kChangeLimitUsec, true, &reply, failure);
}

// The IPv4 addresses of an applied connection, in both forms NetworkManager
// sends: "address-data" (a list of {address, prefix}) and the older
// "addresses" (triples of numbers). When both are there NetworkManager reads
// "address-data"; the two are kept alike.
struct Ipv4Addresses {
  BusValue* settings = nullptr;     // the "ipv4" section, a{sv}
  BusValue* addressData = nullptr;  // aa{sv}, or null
  BusValue* addresses = nullptr;    // aau, or null
  std::string method;
};

bool FindIpv4(Applied& applied, Ipv4Addresses* out, Failure* failure, const std::string& device) {
  out->settings = Lookup(applied.connection, "ipv4");
  if (!out->settings || out->settings->signature != "a{sv}") {
    failure->text = "The connection running on \"" + device + "\" has no IPv4 settings.";
    return false;
  }
  if (BusValue* method = LookupVariant(*out->settings, "method", "s")) out->method = method->text;
  out->addressData = LookupVariant(*out->settings, "address-data", "aa{sv}");
  out->addresses = LookupVariant(*out->settings, "addresses", "aau");
  return true;
}

bool IsAddressData(BusValue& item, const std::string& address, unsigned prefix) {
  BusValue* a = LookupVariant(item, "address", "s");
  BusValue* p = LookupVariant(item, "prefix", "u");
  return a && p && a->text == address && p->number == prefix;
}

bool IsAddressTriple(const BusValue& item, uint32_t address, unsigned prefix) {
  return item.items.size() >= 2 && item.items[0].number == address && item.items[1].number == prefix;
}

bool Holds(const Ipv4Addresses& ip, const std::string& address, uint32_t packed, unsigned prefix) {
  if (ip.addressData) {
    for (BusValue& item : ip.addressData->items) {
      if (IsAddressData(item, address, prefix)) return true;
    }
    return false;
  }
  if (ip.addresses) {
    for (const BusValue& item : ip.addresses->items) {
      if (IsAddressTriple(item, packed, prefix)) return true;
    }
  }
  return false;
}

bool Pack(const std::string& address, unsigned prefix, uint32_t* packed, std::string* error) {
  const std::optional<Ipv4Address> parsed = ParseIpv4(address);
  if (!parsed || prefix > 32) {
    *error = "\"" + address + "/" + std::to_string(prefix) + "\" is no IPv4 address.";
    return false;
  }
  *packed = parsed->NetworkOrder();  // as the older form holds it
  return true;
}

// One device's applied IPv4 settings, read for one address: the bus they came
// over, the connection to hand back to Reapply, and where its addresses sit.
// Ipv4Addresses points into the connection, so the whole stays in one place.
struct AppliedIpv4 {
  Bus bus;
  Applied applied;
  Ipv4Addresses ip;
  uint32_t packed = 0;  // the address as the older "addresses" form holds it

  AppliedIpv4() = default;
  AppliedIpv4(const AppliedIpv4&) = delete;
  AppliedIpv4& operator=(const AppliedIpv4&) = delete;
};

// Checks the address, then reads what the device runs with. False with the
// failure filled when the address is bad or NetworkManager cannot tell.
bool ReadAppliedIpv4(const std::string& device, const std::string& address, unsigned prefix, AppliedIpv4* out,
                     Failure* failure) {
  if (!Pack(address, prefix, &out->packed, &failure->text)) return false;
  return Open(&out->bus, failure) && GetApplied(out->bus, device, &out->applied, failure) &&
         FindIpv4(out->applied, &out->ip, failure, device);
}

AddressChange Refused(const Failure& failure) {
  AddressChange change;
  change.error = failure.text;
  change.denied = failure.denied;
  return change;
}

// Reads what the device runs with and, unless the address is already held
// (wanted) or already absent (not wanted), lets `edit` change the addresses
// and hands the whole back to NetworkManager. `edit` returns why it refused,
// or an empty text.
template <typename Edit>
AddressChange ChangeAddress(const std::string& device, const std::string& address, unsigned prefix, bool wanted,
                            Edit edit) {
  AppliedIpv4 read;
  Failure failure;
  if (!ReadAppliedIpv4(device, address, prefix, &read, &failure)) return Refused(failure);
  AddressChange change;
  if (Holds(read.ip, address, read.packed, prefix) == wanted) {
    change.ok = true;
    return change;
  }
  change.error = edit(read.ip, read.packed);
  if (!change.error.empty()) return change;
  if (!Reapply(read.bus, read.applied, &failure)) return Refused(failure);
  change.ok = true;
  change.changed = true;
  return change;
}

}  // namespace

bool NetworkManagerAddresses::Answers() {
  Bus bus;
  Failure failure;
  BusValue version;
  return Open(&bus, &failure) &&
         GetProperty(bus, kManagerPath, kManagerIface, "Version", "s", &version, &failure, kProbeLimitUsec);
}

std::vector<NetDevice> NetworkManagerAddresses::Devices(std::string* error) {
  Bus bus;
  Failure failure;
  std::vector<DeviceInfo> devices;
  std::vector<NetDevice> out;
  if (!Open(&bus, &failure) || !ListDevices(bus, &devices, &failure)) {
    if (error) *error = failure.text;
    return out;
  }
  for (DeviceInfo& d : devices) out.push_back(std::move(d.device));
  return out;
}

AddressChange NetworkManagerAddresses::AddAddress(const std::string& device, const std::string& address,
                                                  unsigned prefix) {
  // An address there already is not ours: nothing to add, nothing to take
  // off later.
  return ChangeAddress(device, address, prefix, /*wanted=*/true, [&](Ipv4Addresses& ip, uint32_t packed) {
    // With these methods NetworkManager takes no address of its own.
    if (ip.method == "disabled" || ip.method == "link-local")
      return "IPv4 is set to \"" + ip.method + "\" on \"" + device + "\", so it takes no further address.";
    BusValue item = Array("{sv}");
    item.items.push_back(Entry("address", Variant(Text(address))));
    item.items.push_back(Entry("prefix", Variant(Uint32(prefix))));
    if (ip.addressData) {
      ip.addressData->items.push_back(std::move(item));
    } else if (!ip.addresses) {
      BusValue list = Array("a{sv}");
      list.items.push_back(std::move(item));
      ip.settings->items.push_back(Entry("address-data", Variant(std::move(list))));
    }
    if (ip.addresses) {
      BusValue triple = Array("u");
      triple.items = {Uint32(packed), Uint32(prefix), Uint32(0)};
      ip.addresses->items.push_back(std::move(triple));
    }
    return std::string();
  });
}

AddressChange NetworkManagerAddresses::RemoveAddress(const std::string& device, const std::string& address,
                                                     unsigned prefix) {
  // An address gone already (a restart of the PC drops it) needs nothing more.
  return ChangeAddress(device, address, prefix, /*wanted=*/false, [&](Ipv4Addresses& ip, uint32_t packed) {
    if (ip.addressData) {
      auto& items = ip.addressData->items;
      for (auto it = items.begin(); it != items.end();) {
        it = IsAddressData(*it, address, prefix) ? items.erase(it) : it + 1;
      }
    }
    if (ip.addresses) {
      auto& items = ip.addresses->items;
      for (auto it = items.begin(); it != items.end();) {
        it = IsAddressTriple(*it, packed, prefix) ? items.erase(it) : it + 1;
      }
    }
    return std::string();
  });
}

bool NetworkManagerAddresses::HasAddress(const std::string& device, const std::string& address, unsigned prefix,
                                         bool* present, std::string* error) {
  AppliedIpv4 read;
  Failure failure;
  if (!ReadAppliedIpv4(device, address, prefix, &read, &failure)) {
    if (error) *error = failure.text;
    return false;
  }
  if (present) *present = Holds(read.ip, address, read.packed, prefix);
  return true;
}

}  // namespace corvane
