/*
 * Simulates a unit's control protocol state. RequestReader cuts a byte stream into requests: two
 * bytes, or, for a set, four header bytes and a payload whose length is given in bytes 2 and 3.
 * UnitState::Handle answers queries, sets and resets under one mutex, encoding numbers
 * little-endian and addresses in the order they are held. A set clock keeps running by the steady
 * clock through the civil-date arithmetic. The Keys table ties each state-file key name to a
 * member and a kind, and Set, Describe and SaveTo all go through it. After a reset, every request
 * only closes the connection until the restart delay has passed.
 */
#include "unitsim/UnitState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <tuple>
#include <variant>

namespace unitsim {

// ---------------------------------------------------------------- reader

void RequestReader::Feed(const uint8_t* data, size_t length) {
  if (length == 0) return;
  // Drop what was already handed out before the buffer grows again.
  if (start_ > 0) {
    // Without this step the bytes already handed out would stay at the front and the buffer would
    // keep growing with them.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + length);
}

// Example for a set request: bytes 2 and 3 are 0x10 0x00, so n is 16 and total is 20, and twenty
// buffered bytes are needed before anything is returned. Any other code makes a two-byte request.
RequestReader::Result RequestReader::Next(std::vector<uint8_t>* request) {
  const size_t available = Buffered();
  if (available < 2) return Result::kNeedMore;
  const uint8_t* p = buffer_.data() + start_;
  size_t total = 2;
  if (p[0] == kCodeSet) {
    if (available < 4) return Result::kNeedMore;
    const size_t n = static_cast<size_t>(p[2]) | (static_cast<size_t>(p[3]) << 8);
    // start_ is not moved, so the oversized request stays at the front and every later call
    // returns kTooLong again.
    if (n > kMaxPayload) return Result::kTooLong;
    total = 4 + n;
    if (available < total) return Result::kNeedMore;
  }
  request->assign(p, p + total);
  start_ += total;
  // Once everything is consumed the buffer is emptied now, so the next Feed has nothing to erase.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return Result::kRequest;
}

// ---------------------------------------------------------------- date and time

namespace {

// Counts days from 1 January 1970, with the year taken to start in March so that the leap day
// falls last. Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
// 4*146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: day 0 gives 1970-01-01, and day -1 gives 1969-12-31.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, or kDays is read out of range; IsValidDateTime checks the month before
// calling.
unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Little-endian: 0x1234 is written as 0x34, 0x12.
void PutU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v & 0xFF));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The four bytes go out exactly as held, which is already network order.
void PutAddress(std::vector<uint8_t>* out, uint32_t networkOrder) {
  uint8_t b[4];
  std::memcpy(b, &networkOrder, 4);
  out->insert(out->end(), b, b + 4);
}

uint32_t GetAddress(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void PutDateTime(std::vector<uint8_t>* out, const DateTime& value) {
  for (uint16_t w : value) PutU16(out, w);
}

// Reads eight little-endian 16-bit words, so p must have 16 bytes; ApplySet checks that first.
DateTime GetDateTime(const uint8_t* p) {
  DateTime value{};
  for (size_t i = 0; i < value.size(); ++i) {
    value[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  }
  return value;
}

// Text of a fixed field: up to the first NUL, never past the field.
std::string FieldText(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// State-file values stay on one line: backslash and control bytes are escaped.
std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[5];
      // A tab becomes "\x09": four characters plus the NUL fill the five-byte buffer.
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Numbers(const DateTime& value) {
  std::ostringstream out;
  for (size_t i = 0; i < value.size(); ++i) out << (i ? " " : "") << value[i];
  return out.str();
}

// Signs are refused because strtoull would accept "-1" and wrap it to the largest value. Base 0
// accepts hex and octal as well, so "0xFF" gives 255.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return false;
  *value = v;
  return true;
}

template <size_t N>
bool ParseNumberList(const std::string& text, std::array<uint16_t, N>* out) {
  std::istringstream in(text);
  std::string word;
  size_t i = 0;
  while (in >> word) {
    uint64_t v;
    if (i >= N || !ParseUnsigned(word, 0xFFFF, &v)) return false;
    (*out)[i++] = static_cast<uint16_t>(v);
  }
  return i == N;
}

// Whether a is later than b; the day of week (index 2) follows the date.
bool StartsLater(const DateTime& a, const DateTime& b) {
  // The tuple compares year, month, day, hour, minute, second and millisecond in that order.
  const auto key = [](const DateTime& v) { return std::make_tuple(v[0], v[1], v[3], v[4], v[5], v[6], v[7]); };
  return key(a) > key(b);
}

}  // namespace

// The layout is year, month 1-12, weekday 0-6 with 0 for Sunday (as tm_wday), day, hour, minute,
// second, millisecond.
DateTime LocalNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  return DateTime{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
                  static_cast<uint16_t>(tm.tm_wday),        static_cast<uint16_t>(tm.tm_mday),
                  static_cast<uint16_t>(tm.tm_hour),        static_cast<uint16_t>(tm.tm_min),
                  static_cast<uint16_t>(tm.tm_sec),         static_cast<uint16_t>(ts.tv_nsec / 1000000)};
}

// The weekday at index 2 is not checked. The day is checked only after the month, since
// DaysInMonth needs a month from 1 to 12.
bool IsValidDateTime(const DateTime& v) {
  if (v[0] < 1601 || v[0] > 30827 || v[1] < 1 || v[1] > 12) return false;
  if (v[3] < 1 || v[3] > DaysInMonth(v[0], v[1])) return false;
  return v[4] < 24 && v[5] < 60 && v[6] < 60 && v[7] < 1000;
}

// v must be a valid date. The weekday in v is ignored and computed afresh. Example: 1999-12-31
// 23:59:59.999 advanced by 1 ms gives 2000-01-01 00:00:00.000.
DateTime AdvanceDateTime(const DateTime& v, int64_t milliseconds) {
  const int64_t days = DaysFromCivil(v[0], v[1], v[3]);
  int64_t ms = ((days * 24 + v[4]) * 60 + v[5]) * 60 + v[6];
  ms = ms * 1000 + v[7] + milliseconds;
  int64_t dayNumber = ms / 86400000;
  // C++ division truncates toward zero, so a negative ms gives a negative remainder; moving it up
  // one day keeps inDay within 0 to 86399999.
  int64_t inDay = ms % 86400000;
  if (inDay < 0) {
    inDay += 86400000;
    --dayNumber;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(dayNumber, &y, &m, &d);
  // Day 0 gives 4 (Thursday); day -1 gives (-1 + 7 + 4) % 7 = 3 (Wednesday), because the +7 lifts
  // the negative remainder.
  const int64_t weekday = ((dayNumber % 7) + 7 + 4) % 7;  // 1 January 1970 was a Thursday
  return DateTime{static_cast<uint16_t>(y),
                  static_cast<uint16_t>(m),
                  static_cast<uint16_t>(weekday),
                  static_cast<uint16_t>(d),
                  static_cast<uint16_t>(inDay / 3600000),
                  static_cast<uint16_t>(inDay / 60000 % 60),
                  static_cast<uint16_t>(inDay / 1000 % 60),
                  static_cast<uint16_t>(inDay % 1000)};
}

std::string DottedText(uint32_t networkOrder) {
  uint8_t b[4];
  std::memcpy(b, &networkOrder, 4);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// Each part takes one to three decimal digits up to 255, and leading zeros count as decimal, so
// "010" is 10. "1234" fails, because its fourth digit is left where a '.' must come. Any trailing
// text fails the whole address.
bool ParseDotted(const std::string& text, uint32_t* networkOrder) {
  uint8_t b[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    size_t digits = 0;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    b[i] = static_cast<uint8_t>(value);
  }
  if (pos != text.size()) return false;
  std::memcpy(networkOrder, b, 4);
  return true;
}

// ---------------------------------------------------------------- state

UnitState::UnitState() : startup_(LocalNow()) { ParseDotted("255.0.0.0", &mask_); }

// The time elapsed since the set is measured on the steady clock, so changing the PC's clock does
// not move a set unit clock.
DateTime UnitState::CurrentClock() const {
  // Never set: the unit runs on the PC's clock. Set to something that is not a
  // real date: it stands still, since there is nothing sound to advance.
  if (!clockSet_) return LocalNow();
  if (!IsValidDateTime(clock_)) return clock_;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clockSetAt_);
  return AdvanceDateTime(clock_, elapsed.count());
}

// An unknown item gives an empty reply with *known false. The description is zero-padded to
// kDescriptionSize; Assign keeps it no longer than that.
std::vector<uint8_t> UnitState::Query(uint8_t item, bool* known) const {
  std::vector<uint8_t> out;
  *known = true;
  switch (item) {
    case kItemVersion: PutU16(&out, version_); break;
    case kItemIp:
      PutAddress(&out, ip_);
      PutAddress(&out, mask_);
      PutAddress(&out, dns_);
      PutAddress(&out, gateway_);
      break;
    case kItemSntp:
      out.push_back(sntpEnabled_);
      out.push_back(sntpStatus_);
      PutAddress(&out, sntpServer_);
      break;
    case kItemTimeZone: out.push_back(tzIndex_); break;
    case kItemClock: PutDateTime(&out, CurrentClock()); break;
    case kItemDescription:
      out.assign(description_.begin(), description_.end());
      out.resize(kDescriptionSize, 0);
      break;
    case kItemMemory:
      PutU32(&out, memTotal_);
      PutU32(&out, memHeap_);
      break;
    case kItemStartup: PutDateTime(&out, startup_); break;
    case kItemFreeStorage: PutU32(&out, freeStorage_); break;
    case kItemUnmerged:
      for (uint32_t n : unmerged_) PutU32(&out, n);
      break;
    default: *known = false;
  }
  return out;
}

// The payload starts after the four-byte header. A trailing surplus is ignored, and sntpStatus_
// stays as it was, since a set does not carry it.
std::vector<uint8_t> UnitState::ApplySet(uint8_t item, const uint8_t* payload, size_t length, bool* known) {
  // A set shorter than its item is not acted on and not acknowledged: the unit
  // never reads past what arrived.
  *known = false;
  switch (item) {
    case kItemIp:
      if (length < 16) return {};
      ip_ = GetAddress(payload);
      mask_ = GetAddress(payload + 4);
      dns_ = GetAddress(payload + 8);
      gateway_ = GetAddress(payload + 12);
      break;
    case kItemSntp:
      if (length < 5) return {};
      sntpEnabled_ = payload[0] ? 1 : 0;
      sntpServer_ = GetAddress(payload + 1);
      break;
    case kItemTimeZone: {
      if (length < 1) return {};
      tzIndex_ = payload[0];
      // Index, R, rule, L, name. The lengths come from the sender; each is cut
      // to the bytes that actually arrived.
      size_t pos = 1;
      // Example payload {5, 3, 'a','b','c', 2, 'x'}, length 7: index 5, rule "abc", then L says 2
      // but only 1 byte is left, so the name is "x".
      size_t r = pos < length ? payload[pos++] : 0;
      if (r > length - pos) r = length - pos;
      tzRule_.assign(reinterpret_cast<const char*>(payload + pos), r);
      pos += r;
      size_t l = pos < length ? payload[pos++] : 0;
      if (l > length - pos) l = length - pos;
      tzName_.assign(reinterpret_cast<const char*>(payload + pos), l);
      break;
    }
    case kItemClock:
      if (length < 16) return {};
      clock_ = GetDateTime(payload);
      clockSet_ = true;
      clockSetAt_ = std::chrono::steady_clock::now();
      break;
    case kItemCredentials:
      if (length < 2 * kCredentialField) return {};
      user_ = FieldText(payload, kCredentialField);
      password_ = FieldText(payload + kCredentialField, kCredentialField);
      break;
    default: return {};
  }
  *known = true;
  // The same one-byte acknowledgement is used for every item that was acted on.
  return {0x01};
}

// Clearing restarting_ ends any restart that is under way at once, with the new delay used for the
// next reset.
void UnitState::SetRestartDelay(int milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  restartDelayMs_ = milliseconds;
  restarting_ = false;
}

// Called with mutex_ held. With kNeverBack the unit stays away for good after a reset.
bool UnitState::Restarting() const {
  if (!restarting_) return false;
  return restartDelayMs_ == kNeverBack || std::chrono::steady_clock::now() < restartEnds_;
}

// A query must be exactly two bytes and a set at least four; anything else, such as a reset with
// item 0x01, is not known and gets no reply. Only answered requests count in requests_.
Response UnitState::Handle(const std::vector<uint8_t>& request) {
  Response response;
  if (request.size() < 2) return response;
  const uint8_t code = request[0], item = request[1];
  std::lock_guard<std::mutex> lock(mutex_);
  if (Restarting()) {
    response.closeConnection = true;
    return response;
  }
  bool known = false;
  if (code == kCodeQuery && request.size() == 2) {
    response.reply = Query(item, &known);
  } else if (code == kCodeSet && request.size() >= 4) {
    response.reply = ApplySet(item, request.data() + 4, request.size() - 4, &known);
  } else if (code == kCodeReset && item == 0x00 && request.size() == 2) {
    response.reply = {0x01};
    response.closeConnection = true;
    ++resets_;
    known = true;
    // From now until restartEnds_, Handle answers every request by closing the connection, and
    // CheckLogin fails.
    restarting_ = true;
    if (restartDelayMs_ != kNeverBack) {
      restartEnds_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(restartDelayMs_);
      // A restart always starts later than the start before it, even one
      // that takes no time on a fast machine: the tool tells a unit that is
      // back from one that never went by that difference.
      DateTime next = AdvanceDateTime(LocalNow(), restartDelayMs_);
      if (!StartsLater(next, startup_)) next = AdvanceDateTime(startup_, 1);
      startup_ = next;
    }
  }
  // Response{} drops both the reply and closeConnection.
  if (!known) return Response{};
  response.answered = true;
  ++requests_;
  return response;
}

// How a key's value is read from text and written back.
enum class KeyKind {
  kAddress,     // dotted text of a uint32_t in network byte order
  kByte,        // uint8_t, 0-255
  kText,        // std::string of at most maxLength bytes, escaped in the file
  kCredential,  // as kText, and no NUL: the unit's field ends at the first one
  kClock,       // the clock's DateTime: setting it starts it running
  kDateTime,    // eight numbers 0-65535
  kNumber32,    // uint32_t
  kCounts,      // six uint32_t
  kNumber16,    // uint16_t
  kCount,       // uint64_t
};

// member must hold the alternative that kind implies (kAddress a uint32_t member, kCounts the
// array, and so on), because Assign and Format use std::get, which throws on a mismatch.
struct UnitState::Key {
  using Member =
      std::variant<uint32_t UnitState::*, uint8_t UnitState::*, std::string UnitState::*, DateTime UnitState::*,
                   std::array<uint32_t, 6> UnitState::*, uint16_t UnitState::*, uint64_t UnitState::*>;
  const char* name;
  KeyKind kind;
  Member member;
  size_t maxLength;     // kText and kCredential
  const char* refusal;  // why a value that does not fit is refused
};

// Built once on first use. The order here is the order of the lines written by Describe and
// SaveTo.
const std::vector<UnitState::Key>& UnitState::Keys() {
  static const char kAddressRefusal[] = "not a dotted IPv4 address";
  static const std::vector<Key> keys = {
      {"ip", KeyKind::kAddress, &UnitState::ip_, 0, kAddressRefusal},
      {"mask", KeyKind::kAddress, &UnitState::mask_, 0, kAddressRefusal},
      {"dns", KeyKind::kAddress, &UnitState::dns_, 0, kAddressRefusal},
      {"gateway", KeyKind::kAddress, &UnitState::gateway_, 0, kAddressRefusal},
      {"sntp_enabled", KeyKind::kByte, &UnitState::sntpEnabled_, 0, "not a number 0-255"},
      {"sntp_status", KeyKind::kByte, &UnitState::sntpStatus_, 0, "not a number 0-255"},
      {"sntp_server", KeyKind::kAddress, &UnitState::sntpServer_, 0, kAddressRefusal},
      {"tz_index", KeyKind::kByte, &UnitState::tzIndex_, 0, "not a number 0-255"},
      {"tz_rule", KeyKind::kText, &UnitState::tzRule_, 255, "longer than 255 bytes"},
      {"tz_name", KeyKind::kText, &UnitState::tzName_, 255, "longer than 255 bytes"},
      {"clock", KeyKind::kClock, &UnitState::clock_, 0, "needs eight numbers 0-65535"},
      {"user", KeyKind::kCredential, &UnitState::user_, kCredentialField, "longer than the unit's 20-byte field"},
      {"password", KeyKind::kCredential, &UnitState::password_, kCredentialField,
       "longer than the unit's 20-byte field"},
      {"description", KeyKind::kText, &UnitState::description_, kDescriptionSize, "longer than 300 bytes"},
      {"mem_total", KeyKind::kNumber32, &UnitState::memTotal_, 0, "not a 32-bit unsigned number"},
      {"mem_heap", KeyKind::kNumber32, &UnitState::memHeap_, 0, "not a 32-bit unsigned number"},
      {"free_storage", KeyKind::kNumber32, &UnitState::freeStorage_, 0, "not a 32-bit unsigned number"},
      {"startup", KeyKind::kDateTime, &UnitState::startup_, 0, "needs eight numbers 0-65535"},
      {"unmerged", KeyKind::kCounts, &UnitState::unmerged_, 0, "needs six 32-bit numbers"},
      {"version", KeyKind::kNumber16, &UnitState::version_, 0, "not a number 0-65535"},
      {"resets", KeyKind::kCount, &UnitState::resets_, 0, "not a number"},
      {"requests", KeyKind::kCount, &UnitState::requests_, 0, "not a number"},
      {"uploads", KeyKind::kCount, &UnitState::uploads_, 0, "not a number"},
  };
  return keys;
}

std::vector<std::string> UnitState::KeyNames() {
  std::vector<std::string> names;
  for (const Key& key : Keys()) names.push_back(key.name);
  return names;
}

// Called with the mutex held; false when the value does not fit the key.
bool UnitState::Assign(const Key& key, const std::string& value) {
  // On any failure the member is left as it was.
  uint64_t n = 0;
  switch (key.kind) {
    case KeyKind::kAddress: {
      uint32_t address;
      if (!ParseDotted(value, &address)) return false;
      this->*std::get<uint32_t UnitState::*>(key.member) = address;
      return true;
    }
    case KeyKind::kByte:
      if (!ParseUnsigned(value, 0xFF, &n)) return false;
      this->*std::get<uint8_t UnitState::*>(key.member) = static_cast<uint8_t>(n);
      return true;
    case KeyKind::kCredential:
      // The unit's field ends at its first NUL, so a value holding one would read back shorter
      // than it was set.
      if (value.find('\0') != std::string::npos) return false;
      [[fallthrough]];
    case KeyKind::kText:
      if (value.size() > key.maxLength) return false;
      this->*std::get<std::string UnitState::*>(key.member) = value;
      return true;
    case KeyKind::kClock:
    case KeyKind::kDateTime: {
      DateTime record{};
      if (!ParseNumberList(value, &record)) return false;
      this->*std::get<DateTime UnitState::*>(key.member) = record;
      // Only the clock starts running from the moment it is set; startup keeps the record as
      // given. A record that is not a real date is kept, and CurrentClock then holds it still.
      if (key.kind == KeyKind::kClock) {
        clockSet_ = true;
        clockSetAt_ = std::chrono::steady_clock::now();
      }
      return true;
    }
    case KeyKind::kNumber32:
      if (!ParseUnsigned(value, 0xFFFFFFFFu, &n)) return false;
      this->*std::get<uint32_t UnitState::*>(key.member) = static_cast<uint32_t>(n);
      return true;
    case KeyKind::kCounts: {
      std::istringstream in(value);
      std::string word;
      std::array<uint32_t, 6> counts{};
      size_t i = 0;
      while (in >> word) {
        if (i >= counts.size() || !ParseUnsigned(word, 0xFFFFFFFFu, &n)) return false;
        counts[i++] = static_cast<uint32_t>(n);
      }
      if (i != counts.size()) return false;
      this->*std::get<std::array<uint32_t, 6> UnitState::*>(key.member) = counts;
      return true;
    }
    case KeyKind::kNumber16:
      if (!ParseUnsigned(value, 0xFFFF, &n)) return false;
      this->*std::get<uint16_t UnitState::*>(key.member) = static_cast<uint16_t>(n);
      return true;
    case KeyKind::kCount:
      if (!ParseUnsigned(value, UINT64_MAX, &n)) return false;
      this->*std::get<uint64_t UnitState::*>(key.member) = n;
      return true;
  }
  return false;
}

// The value as its line in the state file shows it; called with the mutex held.
std::string UnitState::Format(const Key& key) const {
  switch (key.kind) {
    case KeyKind::kAddress: return DottedText(this->*std::get<uint32_t UnitState::*>(key.member));
    case KeyKind::kByte: return std::to_string(this->*std::get<uint8_t UnitState::*>(key.member));
    case KeyKind::kText:
    // Escaping keeps a value that holds a newline on its own line.
    case KeyKind::kCredential: return Escape(this->*std::get<std::string UnitState::*>(key.member));
    case KeyKind::kClock:
      // The record last set, so a reader can compare it with what was sent.
      return Numbers(clockSet_ ? clock_ : LocalNow());
    case KeyKind::kDateTime: return Numbers(this->*std::get<DateTime UnitState::*>(key.member));
    case KeyKind::kNumber32: return std::to_string(this->*std::get<uint32_t UnitState::*>(key.member));
    case KeyKind::kCounts: {
      std::string text;
      for (uint32_t count : this->*std::get<std::array<uint32_t, 6> UnitState::*>(key.member))
        text += (text.empty() ? "" : " ") + std::to_string(count);
      return text;
    }
    case KeyKind::kNumber16: return std::to_string(this->*std::get<uint16_t UnitState::*>(key.member));
    case KeyKind::kCount: return std::to_string(this->*std::get<uint64_t UnitState::*>(key.member));
  }
  return std::string();
}

// Looks the key up by name. *error is written only on failure, with the key name followed by the
// table's reason.
bool UnitState::Set(const std::string& key, const std::string& value, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Key& k : Keys()) {
    if (key != k.name) continue;
    if (Assign(k, value)) return true;
    *error = key + ": " + k.refusal;
    return false;
  }
  *error = "unknown state key: " + key;
  return false;
}

bool UnitState::CheckLogin(const std::string& user, const std::string& password) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Refused while restarting, even with the right user name and password.
  return !Restarting() && user == user_ && password == password_;
}

void UnitState::NoteUpload() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++uploads_;
}

std::string UnitState::User() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_;
}

std::string UnitState::Password() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return password_;
}

uint64_t UnitState::Resets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resets_;
}

uint64_t UnitState::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

uint64_t UnitState::Uploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploads_;
}

std::string UnitState::Describe() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const Key& key : Keys()) text += std::string(key.name) + "=" + Format(key) + "\n";
  return text;
}

// An empty path saves nothing and counts as success. saveMutex_ makes whole saves take turns,
// while mutex_ is held only for the snapshot that Describe takes.
bool UnitState::SaveTo(const std::string& path) const {
  if (path.empty()) return true;
  std::lock_guard<std::mutex> lock(saveMutex_);
  const std::string text = Describe();
  // A fresh name made with O_EXCL beside the file: a predictable name could
  // be a link, planted in advance, that makes the simulator (often root)
  // write its state into another file.
  std::string temp = path + ".tmp-XXXXXX";
  // mkostemp replaces the XXXXXX and opens the file with O_EXCL; O_CLOEXEC keeps the descriptor
  // out of any child processes.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool written = fchmod(fd, 0644) == 0;  // readable as the file always was, whatever the umask
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as a failure, since it would otherwise loop forever.
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) written = false;
  // rename replaces path in one step, so a reader sees either the old file or the new one. On any
  // failure the temporary file is removed and the old file is left untouched.
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace unitsim
