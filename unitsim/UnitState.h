#pragma once
// What the simulated unit knows and how it answers one request of the control
// channel. No sockets here: the server feeds bytes through a RequestReader and
// hands each complete request to UnitState::Handle.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace unitsim {

inline constexpr uint8_t kCodeSet = 0x0A;
inline constexpr uint8_t kCodeQuery = 0x14;
inline constexpr uint8_t kCodeReset = 0x1E;

inline constexpr uint8_t kItemIp = 0x28;
inline constexpr uint8_t kItemSntp = 0x32;
inline constexpr uint8_t kItemTimeZone = 0x3C;
inline constexpr uint8_t kItemClock = 0x46;
inline constexpr uint8_t kItemCredentials = 0x50;
inline constexpr uint8_t kItemDescription = 0x5A;
inline constexpr uint8_t kItemVersion = 0x64;
inline constexpr uint8_t kItemMemory = 0x6E;
inline constexpr uint8_t kItemStartup = 0x78;
inline constexpr uint8_t kItemFreeStorage = 0x82;
inline constexpr uint8_t kItemUnmerged = 0x8C;

// The unit's receive buffer: a set may carry at most this many payload bytes.
inline constexpr size_t kMaxPayload = 300;
inline constexpr size_t kDescriptionSize = 300;
inline constexpr size_t kCredentialField = 20;

// Cuts a byte stream into requests: a set (0x0A) is 4 header bytes plus the
// payload its length word announces, anything else is exactly 2 bytes.
class RequestReader {
 public:
  enum class Result { kNeedMore, kRequest, kTooLong };

  void Feed(const uint8_t* data, size_t length);
  // Takes the next complete request out of the buffer. kTooLong means a set
  // announced more than the unit can hold; the stream cannot be trusted after
  // that and the connection should be dropped.
  Result Next(std::vector<uint8_t>* request);
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
};

// The unit's date-time record: year, month, day of week, day, hour, minute,
// second, milliseconds.
using DateTime = std::array<uint16_t, 8>;

DateTime LocalNow();
// A record with a real calendar date and time of day.
bool IsValidDateTime(const DateTime& value);
// Adds milliseconds to a valid record, carrying into the date and fixing the
// day of week.
DateTime AdvanceDateTime(const DateTime& value, int64_t milliseconds);

struct Response {
  bool answered = false;  // false: unknown request, the unit stays silent
  std::vector<uint8_t> reply;
  bool closeConnection = false;  // after a reset the unit drops the link
};

inline constexpr int kNeverBack = -1;

class UnitState {
 public:
  UnitState();

  // Answers one complete request as the RequestReader delivered it.
  Response Handle(const std::vector<uint8_t>& request);

  // Presets one value by its state-file key; false with a reason when the key
  // is unknown or the value does not fit.
  bool Set(const std::string& key, const std::string& value, std::string* error);
  // The state-file keys, in the order Describe() writes them.
  static std::vector<std::string> KeyNames();

  // How long the unit takes to start again after a reset; kNeverBack: it
  // never does. Meanwhile every request closes the connection unanswered and
  // no log-on is taken; the start-up time is the moment it is back. Ends a
  // restart in progress.
  void SetRestartDelay(int milliseconds);

  // Called from the FTP server's threads.
  bool CheckLogin(const std::string& user, const std::string& password) const;
  void NoteUpload();

  // key=value lines, one per state-file key.
  std::string Describe() const;
  // Writes Describe() to path through a temporary file and a rename, so a
  // reader never sees half a file.
  bool SaveTo(const std::string& path) const;

  std::string User() const;
  std::string Password() const;
  uint64_t Resets() const;
  uint64_t Requests() const;
  uint64_t Uploads() const;

 private:
  DateTime CurrentClock() const;
  bool Restarting() const;  // with mutex_ held
  std::vector<uint8_t> ApplySet(uint8_t item, const uint8_t* payload, size_t length, bool* known);
  std::vector<uint8_t> Query(uint8_t item, bool* known) const;

  // One state-file key: its name, the member it stands for and how its value
  // is read and written. Set() and Describe() both work from this table.
  struct Key;
  static const std::vector<Key>& Keys();
  bool Assign(const Key& key, const std::string& value);
  std::string Format(const Key& key) const;

  mutable std::mutex mutex_;
  mutable std::mutex saveMutex_;

  uint32_t ip_ = 0, mask_ = 0, dns_ = 0, gateway_ = 0;  // network byte order
  uint8_t sntpEnabled_ = 0, sntpStatus_ = 0;
  uint32_t sntpServer_ = 0;
  uint8_t tzIndex_ = 0;
  std::string tzRule_, tzName_;
  bool clockSet_ = false;
  DateTime clock_{};
  std::chrono::steady_clock::time_point clockSetAt_;
  std::string user_ = "ajzskgt", password_ = "voidpwd";
  std::string description_ = "Corvane unit simulator";
  uint32_t memTotal_ = 33554432, memHeap_ = 1048576, freeStorage_ = 104857600;
  DateTime startup_{};
  std::array<uint32_t, 6> unmerged_{};
  uint16_t version_ = 0x0201;
  uint64_t resets_ = 0, requests_ = 0, uploads_ = 0;
  int restartDelayMs_ = 0;
  bool restarting_ = false;
  std::chrono::steady_clock::time_point restartEnds_;
};

// Dotted text of an address held in network byte order, and back; false when
// the text is not four numbers 0-255.
std::string DottedText(uint32_t networkOrder);
bool ParseDotted(const std::string& text, uint32_t* networkOrder);

}  // namespace unitsim
