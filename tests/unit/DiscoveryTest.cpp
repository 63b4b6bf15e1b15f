// Finding units: the ranges a user may type, and a scan that finds the
// simulators, marks a newer one, and is held up by no address for longer
// than its limit, a listener whose queue is full included.

#include "unit/Discovery.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "link/DeviceLink.h"
#include "platform/Sockets.h"
#include "tests/support/SimProcess.h"

namespace corvane {
namespace {

using testing::SimProcess;
using testing::UniqueLoopbackAddress;

// Parses dotted text into its 32-bit form. A bad spelling records a non-fatal failure naming the
// text, and the helper then returns 0, so the test goes on.
uint32_t Address(const std::string& text) {
  uint32_t a = 0;
  EXPECT_TRUE(ParseDottedAddress(text, &a)) << text;
  return a;
}

TEST(DiscoveryTest, RangesAreReadOrRefusedWithAReason) {
  struct Case {
    const char* text;
    size_t count;  // 0: refused
    const char* first;
    const char* last;
  } cases[] = {
      {"10.1.2.3/24", 254, "10.1.2.1", "10.1.2.254"},
      {"10.1.2.3/22", 1022, "10.1.0.1", "10.1.3.254"},
      {"10.1.2.3/32", 1, "10.1.2.3", "10.1.2.3"},
      {"10.1.2.3/31", 2, "10.1.2.2", "10.1.2.3"},
      {"10.1.2.250-10.1.3.5", 12, "10.1.2.250", "10.1.3.5"},
      {"10.0.0.0-10.0.3.255", 1024, "10.0.0.0", "10.0.3.255"},
      {"10.1.2.3/21", 2046, "10.1.0.1", "10.1.7.254"},
      {"10.1.2.3/16", 65534, "10.1.0.1", "10.1.255.254"},
      {"10.1.0.0-10.1.255.255", 65536, "10.1.0.0", "10.1.255.255"},
      {"10.1.0.0-10.2.0.0", 0, "", ""},
      {"10.1.2.3/15", 0, "", ""},
      {"10.1.2.3/8", 0, "", ""},
      {"10.1.2.3/24,10.1.3.0/24", 0, "", ""},
      {"10.1.2.3/33", 0, "", ""},
      {"10.1.2.3/", 0, "", ""},
      {"10.1.2.9-10.1.2.1", 0, "", ""},
      {"10.1.2.256/24", 0, "", ""},
      {"10.1.2/24", 0, "", ""},
      {"10.1.2.3", 0, "", ""},
      {"10.1.2.3/24-10.1.2.4", 0, "", ""},
      {" 10.1.2.3/24", 0, "", ""},
  };
  // A refused case must name its own input text in the error, so the user can see which text was
  // turned down.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint32_t> addresses;
    std::string error;
    const bool ok = ParseAddressRange(c.text, &addresses, &error);
    if (c.count == 0) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      continue;
    }
    // ASSERT rather than EXPECT, so a failed parse never reaches front() and back() on an empty
    // vector.
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(addresses.size(), c.count);
    // Only the two ends are compared; the order of the addresses between them is not checked here.
    EXPECT_EQ(DottedAddress(addresses.front()), c.first);
    EXPECT_EQ(DottedAddress(addresses.back()), c.last);
  }
}

TEST(DiscoveryTest, ListsOfRangesAreJoinedWithEachAddressOnceOrRefusedWithAReason) {
  struct Case {
    std::vector<std::string> texts;
    size_t count;  // 0: refused
    const char* first;
    const char* last;
    const char* reason;  // part of the refusal
  } cases[] = {
      {{"10.1.2.0/24,10.1.4.0/24"}, 508, "10.1.2.1", "10.1.4.254", ""},
      {{"10.1.2.0/24", "10.1.4.1-10.1.4.3"}, 257, "10.1.2.1", "10.1.4.3", ""},
      // Overlaps are counted once, in the order first named.
      {{"10.1.2.10-10.1.2.20,10.1.2.0/28", "10.1.2.12/32"}, 20, "10.1.2.10", "10.1.2.9", ""},
      {{"10.1.2.0/24", "10.1.2.12"}, 0, "", "", "10.1.2.12"},
      {{"10.1.2.0/24", "10.1.2.0/25"}, 254, "10.1.2.1", "10.1.2.254", ""},
      {{"10.1.0.0/16", "10.1.0.0/17"}, 65534, "10.1.0.1", "10.1.255.254", ""},
      // A /16 and one address more is more than a scan takes.
      {{"10.1.0.0/16", "10.2.0.1/32"}, 65535, "10.1.0.1", "10.2.0.1", ""},
      {{"10.1.0.0-10.1.255.255", "10.2.0.1/32"}, 0, "", "", "65536"},
      {{"10.1.0.0/16,10.2.0.0/16"}, 0, "", "", "65536"},
      {{"10.1.2.0/24,"}, 0, "", "", "empty"},
      {{",10.1.2.0/24"}, 0, "", "", "empty"},
      {{"10.1.2.0/24", "10.1.2.0/8"}, 0, "", "", "10.1.2.0/8"},
      {{"10.1.2.0/24", "nonsense"}, 0, "", "", "nonsense"},
      {{}, 0, "", "", "no address range"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The joined text only labels the trace; it is not what gets parsed.
    for (const std::string& t : c.texts) joined += t + " ";
    SCOPED_TRACE(joined);
    std::vector<uint32_t> addresses;
    std::string error;
    const bool ok = ParseAddressRanges(c.texts, &addresses, &error);
    if (c.count == 0) {
      EXPECT_FALSE(ok);
      // A refused list must leave the output empty, never a partial list of the parts that did
      // parse.
      EXPECT_TRUE(addresses.empty());
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(addresses.size(), c.count);
    EXPECT_EQ(DottedAddress(addresses.front()), c.first);
    EXPECT_EQ(DottedAddress(addresses.back()), c.last);
    // Sorting a copy brings any repeated address next to its twin, and adjacent_find then reports
    // it; the original order stays as checked above.
    std::vector<uint32_t> sorted = addresses;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an address twice";
  }
}

TEST(DiscoveryTest, TheOwnNetworksScanIsEachSlash24OnceAndNoMoreThan1024Addresses) {
  const std::vector<uint32_t> own{Address("127.0.0.1"), Address("10.0.5.7"), Address("127.0.0.200"),
                                  Address("10.0.6.1"),  Address("10.0.7.1"), Address("10.0.8.1"),
                                  Address("10.0.9.1")};
  const std::vector<uint32_t> scan = ScanAddressesAround(own);
  ASSERT_EQ(scan.size(), kMaxOwnNetworkScan);
  EXPECT_EQ(DottedAddress(scan[0]), "127.0.0.1");
  EXPECT_EQ(DottedAddress(scan[253]), "127.0.0.254");
  EXPECT_EQ(DottedAddress(scan[254]), "10.0.5.1");
  EXPECT_EQ(DottedAddress(scan[508]), "10.0.6.1");
  EXPECT_EQ(DottedAddress(scan.back()), "10.0.8.8");  // 4 x 254 = 1016, then 8 of the fifth
}

// A listener on the control port that never accepts, its queue full, so a
// connect to it is neither taken nor refused.
class FullQueueListener {
 public:
  // Binds to a fresh loopback address on the control port with a backlog of 0. It then starts four
  // non-blocking connects that are kept open and never accepted. Their return values are ignored,
  // since a non-blocking connect need not finish at once.
  FullQueueListener() : address_(UniqueLoopbackAddress()) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(DeviceLink::kControlPort);
    at.sin_addr.s_addr = inet_addr(address_.c_str());
    // EXPECT, because a constructor cannot stop the test; the failure is recorded and construction
    // continues.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(listen(fd_, 0), 0);
    // Fill the queue: connections that complete and are never accepted.
    for (int i = 0; i < 4; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)connect(c, reinterpret_cast<sockaddr*>(&at), sizeof at);
      fillers_.push_back(c);
    }
  }
  // The filler sockets are closed before the listener itself.
  ~FullQueueListener() {
    for (int c : fillers_) close(c);
    close(fd_);
  }
  const std::string& Address() const { return address_; }
  // Exposed so a test can accept on the listener itself.
  int Fd() const { return fd_; }

 private:
  std::string address_;
  int fd_ = -1;
  // The filler sockets are owned here and closed only in the destructor.
  std::vector<int> fillers_;
};

// Addresses interleave a free address (nothing listening, so refused quickly), three full-queue
// listeners and two simulators. Found units come back in address order, and only the 0x0202
// simulator is marked newer than 0x0201. The 2500 ms bound leaves room for two one-second attempts
// only if the silent addresses are probed at the same time.
TEST(DiscoveryTest, FindsTheUnitsAndNoAddressHoldsTheScanPastItsLimit) {
  SimProcess unit;
  SimProcess newer({"--version", "0x0202"});
  ASSERT_TRUE(unit.Started() && newer.Started());
  // Three listeners, each on its own loopback address, so three addresses stay silent.
  FullQueueListener full[3];
  std::vector<uint32_t> addresses{Address(UniqueLoopbackAddress()), Address(full[0].Address()),
                                  Address(unit.Address()),          Address(full[1].Address()),
                                  Address(newer.Address()),         Address(full[2].Address())};
  size_t reported = 0;
  DiscoveryOptions options;
  options.connectFirst = std::chrono::milliseconds(300);
  options.connectMost = std::chrono::milliseconds(1000);
  const auto start = std::chrono::steady_clock::now();
  // The callback keeps the last count it was given; after the scan that count must equal the
  // number of addresses.
  const auto found = DiscoverUnits(addresses, options, nullptr, [&](size_t done, size_t total) {
    EXPECT_EQ(total, addresses.size());
    reported = done;
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].address, unit.Address());
  EXPECT_EQ(found[0].version, 0x0201);
  EXPECT_FALSE(found[0].newer);
  EXPECT_EQ(found[1].address, newer.Address());
  EXPECT_TRUE(found[1].newer);
  EXPECT_EQ(reported, addresses.size());
  // The silent addresses wait side by side, twice (a retry) a second each at most.
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

// Counts the probes' sockets open at once, as the scan opens and closes them.
class CountingSockets : public ForwardingSockets {
 public:
  // Every call passes through to the POSIX sockets; only the counting is added on top.
  CountingSockets() : ForwardingSockets(PosixSockets()) {}
  // Only successful opens are counted. most_ keeps the highest number open at any moment, and the
  // lock keeps both counts consistent if the scan calls in from several threads.
  int OpenStream() override {
    const int fd = inner_.OpenStream();
    if (fd >= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      most_ = std::max(most_, ++open_);
    }
    return fd;
  }
  // Every close lowers the count, so any socket closed here is taken to have been opened through
  // OpenStream.
  void CloseSocket(int fd) override {
    inner_.CloseSocket(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    --open_;
  }
  size_t Most() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }
  size_t Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  size_t open_ = 0, most_ = 0;
};

// Ten silent listeners with the unit inserted at index 5, behind five of them, so the unit must
// still be found while the bound of 3 is busy. Most() equal to the bound shows the bound is both
// reached and never passed, and Open() of 0 shows no probe socket is left behind.
TEST(DiscoveryTest, NoMoreProbesAreOpenAtOnceThanTheBoundAndTheBoundIsUsed) {
  SimProcess unit;
  ASSERT_TRUE(unit.Started());
  FullQueueListener silent[10];
  std::vector<uint32_t> addresses;
  for (const FullQueueListener& s : silent) addresses.push_back(Address(s.Address()));
  addresses.insert(addresses.begin() + 5, Address(unit.Address()));
  CountingSockets sockets;
  DiscoveryOptions options;
  options.maxInFlight = 3;
  // Short 200 ms limits keep ten silent addresses from making the test slow.
  options.connectFirst = options.connectMost = std::chrono::milliseconds(200);
  options.transport = &sockets;
  const auto found = DiscoverUnits(addresses, options, nullptr);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, unit.Address());
  // Silent addresses hold their probes open, so the scan fills the bound
  // and never goes past it; every socket is closed at the end.
  EXPECT_EQ(sockets.Most(), options.maxInFlight);
  EXPECT_EQ(sockets.Open(), 0u);
}

// With 60-second limits, returning in under 10 seconds can only come from the cancel.
TEST(DiscoveryTest, ACancelEndsTheScanAtOnce) {
  FullQueueListener silent;
  CancelToken cancel;
  DiscoveryOptions options;
  options.connectFirst = options.connectMost = options.replyWait = std::chrono::seconds(60);
  std::thread canceller([&] {
    // Once the listener takes the probe's connection, the scan is waiting.
    const int taken = accept(silent.Fd(), nullptr, nullptr);
    cancel.Cancel();
    if (taken >= 0) close(taken);
  });
  const auto start = std::chrono::steady_clock::now();
  const auto found = DiscoverUnits({Address(silent.Address())}, options, &cancel);
  // Joined before the checks, so the thread never outlives the listener or the token it uses.
  canceller.join();
  EXPECT_TRUE(found.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace corvane
