// The unit's answers to the About box's five status queries, arriving in any
// pieces: the bytes a unit (or anything listening on its port) sends back.
// The control channel runs on a scripted socket table, so nothing waits.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "about/UnitStatus.h"
#include "link/DeviceLink.h"

namespace {

// The input is a script of receives: a byte n below 0xF0 delivers the next n
// bytes (fewer when the input runs out); 0xF0 the unit closes; 0xF1 the wait
// runs out; 0xF2 a would-block answer; anything above, the read fails.
class ScriptedSockets : public corvane::SocketTransport {
 public:
  ScriptedSockets(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  int OpenStream() override { return 7; }
  int ConnectTo(int, uint32_t, uint16_t) override { return 0; }
  ssize_t Send(int, const void* data, size_t length) override {
    if (length != 2) __builtin_trap();  // every status query is code and sub-code only
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    sent.push_back(bytes[1]);
    delivered.emplace_back();
    return static_cast<ssize_t>(length);
  }
  int WaitReadable(int, long) override {
    if (at_ >= size_) return 0;
    if (data_[at_] == 0xF1) {
      ++at_;
      return 0;
    }
    return 1;
  }
  ssize_t Receive(int, void* buffer, size_t length) override {
    if (at_ >= size_) return 0;
    const uint8_t op = data_[at_++];
    if (op == 0xF0) return 0;
    if (op == 0xF2) {
      errno = EAGAIN;
      return -1;
    }
    if (op > 0xF2) {
      errno = ECONNRESET;
      return -1;
    }
    size_t n = op;
    if (n > size_ - at_) n = size_ - at_;
    if (n > length) n = length;
    std::memcpy(buffer, data_ + at_, n);
    if (!delivered.empty()) delivered.back().insert(delivered.back().end(), data_ + at_, data_ + at_ + n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  int WaitWritable(int) override { return 1; }
  void CloseSocket(int) override {}
  // The script is the replies alone: nothing is left over before a request.
  ssize_t ReceivePending(int, void*, size_t) override {
    errno = EWOULDBLOCK;
    return -1;
  }

  std::vector<uint8_t> sent;                    // sub-codes in the order asked
  std::vector<std::vector<uint8_t>> delivered;  // reply bytes per request

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

int32_t I32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                              uint32_t(b[at + 3]) << 24);
}
unsigned U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScriptedSockets sockets(data, size);
  corvane::DeviceLink link(sockets);
  if (!link.Connect("127.0.0.1")) __builtin_trap();
  const corvane::UnitStatus status = corvane::QueryUnitStatus(&link);

  // Asked in the fixed order, stopping at the first failure.
  static const uint8_t kOrder[] = {corvane::kSubDescription, corvane::kSubMemory, corvane::kSubStartupTime,
                                   corvane::kSubFreeStorage, corvane::kSubUnmerged};
  if (sockets.sent.size() > 5) __builtin_trap();
  for (size_t i = 0; i < sockets.sent.size(); ++i)
    if (sockets.sent[i] != kOrder[i]) __builtin_trap();

  if (status.description.size() > corvane::kDescriptionReplyBytes || status.description.find('\0') != std::string::npos)
    __builtin_trap();
  if (!status.complete) return 0;

  // Complete: each reply was exactly its length, and each text is what those
  // bytes say.
  static const size_t kLengths[] = {corvane::kDescriptionReplyBytes, corvane::kMemoryReplyBytes,
                                    corvane::kStartupTimeReplyBytes, corvane::kFreeStorageReplyBytes,
                                    corvane::kUnmergedReplyBytes};
  if (sockets.sent.size() != 5) __builtin_trap();
  for (size_t i = 0; i < 5; ++i)
    if (sockets.delivered[i].size() != kLengths[i]) __builtin_trap();

  const std::vector<uint8_t>& d = sockets.delivered[0];
  size_t nul = 0;
  while (nul < d.size() && d[nul] != 0) ++nul;
  if (status.description != std::string(d.begin(), d.begin() + static_cast<long>(nul))) __builtin_trap();

  char text[200];
  std::snprintf(text, sizeof text, "Total:  %d Bytes\nHeap: %d Bytes", I32(sockets.delivered[1], 0),
                I32(sockets.delivered[1], 4));
  if (status.memory != text) __builtin_trap();
  const std::vector<uint8_t>& t = sockets.delivered[2];
  std::snprintf(text, sizeof text, "%02u/%02u/%02u %02u:%02u:%02u", U16(t, 2), U16(t, 6), U16(t, 0), U16(t, 8),
                U16(t, 10), U16(t, 12));
  if (status.startupTime != text) __builtin_trap();
  std::snprintf(text, sizeof text, "%d Bytes", I32(sockets.delivered[3], 0));
  if (status.freeStorage != text) __builtin_trap();
  const std::vector<uint8_t>& u = sockets.delivered[4];
  std::snprintf(text, sizeof text, "Elog: %d\nTrend: %d\nEvent: %d\nWaveform: %d\nTSEvent: %d\nAlarm: %d", I32(u, 0),
                I32(u, 4), I32(u, 8), I32(u, 12), I32(u, 16), I32(u, 20));
  if (status.unmergedFiles != text) __builtin_trap();

  // The figures handed on as data are the same bytes, unsigned.
  auto u32 = [](const std::vector<uint8_t>& bytes, size_t at) { return static_cast<uint32_t>(I32(bytes, at)); };
  if (status.memoryTotalBytes != u32(sockets.delivered[1], 0) || status.memoryHeapBytes != u32(sockets.delivered[1], 4))
    __builtin_trap();
  if (status.freeStorageBytes != u32(sockets.delivered[3], 0)) __builtin_trap();
  for (size_t i = 0; i < 6; ++i)
    if (status.unmergedCounts[i] != u32(u, 4 * i)) __builtin_trap();
  return 0;
}
