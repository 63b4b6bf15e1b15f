#include "link/DeviceLink.h"
#include "platform/Ipv4Address.h"
#include "tests/support/AddressSpellings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "link/DeviceMessage.h"
#include "platform/Cancel.h"
#include "platform/ThreadCheck.h"
#include "tests/link/ScriptedPeer.h"
#include "tests/support/SimProcess.h"
#include "tests/support/WaitBegun.h"

namespace corvane {
namespace {

using testing::AfterReads;
using testing::Hangup;
using testing::Notify;
using testing::ObservedSockets;
using testing::Pause;
using testing::ReadBytes;
using testing::ReadSignal;
using testing::ResetConnection;
using testing::ScriptedPeer;
using testing::SendBytes;
using testing::SendFilled;
using testing::UniqueLoopbackAddress;

using Bytes = std::vector<uint8_t>;
using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

// ---------------------------------------------------------------- DeviceMessage

TEST(DeviceMessageTest, CreationSetsTheHeaderAndClearsThePayload) {
  DeviceMessage m(kCmdSet, kSubSntp, 5);
  EXPECT_EQ(m.bytes[0], 0x0A);
  EXPECT_EQ(m.bytes[1], 0x32);
  EXPECT_EQ(m.bytes[2], 0x05);
  EXPECT_EQ(m.bytes[3], 0x00);
  EXPECT_EQ(m.Length(), 5);
  for (size_t i = kHeaderSize; i < kDeviceMessageSize; ++i) ASSERT_EQ(m.bytes[i], 0) << "offset " << i;
}

TEST(DeviceMessageTest, WireLengthCountsThePayloadOnlyForASet) {
  struct Case {
    uint8_t command;
    uint16_t length;
    size_t wire;
  } cases[] = {
      {kCmdQuery, 0, 2}, {kCmdQuery, 6, 2}, {kCmdReset, 1, 2},   {kCmdSet, 0, 4},
      {kCmdSet, 5, 9},   {kCmdSet, 16, 20}, {kCmdSet, 300, 304},
  };
  for (const Case& c : cases) {
    DeviceMessage m(c.command, 0x28, c.length);
    EXPECT_EQ(m.WireLength(), c.wire) << "command " << int(c.command) << " length " << c.length;
  }
}

TEST(DeviceMessageTest, NumbersAreLittleEndianAndStayInsideTheBuffer) {
  DeviceMessage m(kCmdQuery, kSubMemory, 0);
  m.PutU16At(4, 0x0201);
  m.PutU32At(6, 0x11223344);
  EXPECT_EQ(m.bytes[4], 0x01);
  EXPECT_EQ(m.bytes[5], 0x02);
  EXPECT_EQ(m.bytes[6], 0x44);
  EXPECT_EQ(m.bytes[9], 0x11);
  EXPECT_EQ(m.U16At(4), 0x0201);
  EXPECT_EQ(m.U32At(6), 0x11223344u);

  // The last whole numbers of the buffer, and one byte further.
  m.PutU32At(300, 0xA1B2C3D4);
  EXPECT_EQ(m.U32At(300), 0xA1B2C3D4u);
  EXPECT_EQ(m.U16At(302), 0xA1B2);
  EXPECT_EQ(m.U32At(301), 0u);
  EXPECT_EQ(m.U16At(303), 0u);
  m.PutU32At(301, 0xFFFFFFFF);
  m.PutU16At(303, 0xFFFF);
  EXPECT_EQ(m.U32At(300), 0xA1B2C3D4u);
}

// ---------------------------------------------------------------- DeviceLink

class DeviceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSockets();
    address_ = UniqueLoopbackAddress();
  }

  // A peer that reads `requestBytes`, then plays `then`.
  std::unique_ptr<ScriptedPeer> StartPeer(size_t requestBytes, std::vector<testing::PeerStep> then,
                                          ReadSignal* reads = nullptr) {
    std::vector<testing::PeerStep> script{ReadBytes(requestBytes)};
    script.insert(script.end(), then.begin(), then.end());
    auto peer = std::make_unique<ScriptedPeer>(address_, std::move(script), reads);
    EXPECT_TRUE(peer->Listening()) << "cannot listen on " << address_;
    return peer;
  }

  // Connects, exchanges once, closes, and returns what the peer received.
  struct Outcome {
    bool ok;
    Bytes wire;
    double seconds;
  };
  Outcome RunExchange(ScriptedPeer& peer, DeviceMessage& message, size_t expected,
                      SocketTransport& transport = PosixSockets()) {
    DeviceLink link(transport);
    EXPECT_TRUE(link.Connect(address_));
    const auto start = std::chrono::steady_clock::now();
    const bool ok = link.Exchange(&message, expected);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    link.Close();
    peer.Join();
    return {ok, peer.Received(), seconds};
  }

  std::string address_;
};

TEST_F(DeviceLinkTest, VersionProbePutsTwoBytesOnTheWireAndReadsTheNumber) {
  auto peer = StartPeer(2, {SendBytes({0x01, 0x02})});
  DeviceMessage m(kCmdQuery, kSubVersion, 0);
  const Outcome out = RunExchange(*peer, m, 2);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.wire, (Bytes{0x14, 0x64}));
  EXPECT_EQ(m.U16At(4), 0x0201);
  // The header of the request stays.
  EXPECT_EQ(m.bytes[0], 0x14);
  EXPECT_EQ(m.bytes[1], 0x64);
}

TEST_F(DeviceLinkTest, RequestBytesOnTheWire) {
  struct Case {
    const char* name;
    uint8_t command, subCode;
    uint16_t length;
    size_t replyBytes;
    Bytes wireStart;
    size_t wireLength;
  } cases[] = {
      {"query whose length word holds 6", kCmdQuery, kSubSntp, 6, 6, {0x14, 0x32}, 2},
      {"reset", kCmdReset, kSubReset, 0, 1, {0x1E, 0x00}, 2},
      {"set with N = 16", kCmdSet, kSubIpSettings, 16, 1, {0x0A, 0x28, 0x10, 0x00}, 20},
      {"set with N = 0", kCmdSet, kSubClock, 0, 1, {0x0A, 0x46, 0x00, 0x00}, 4},
      {"SNTP set", kCmdSet, kSubSntp, 5, 1, {0x0A, 0x32, 0x05, 0x00}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    address_ = UniqueLoopbackAddress();
    auto peer = StartPeer(c.wireLength, {SendFilled(c.replyBytes, 0x5A)});
    DeviceMessage m(c.command, c.subCode, c.length);
    for (size_t i = 0; i < c.length; ++i) m.Payload()[i] = static_cast<uint8_t>(0xC0 + i);
    const Outcome out = RunExchange(*peer, m, c.replyBytes);
    EXPECT_TRUE(out.ok);
    ASSERT_EQ(out.wire.size(), c.wireLength);
    EXPECT_TRUE(std::equal(c.wireStart.begin(), c.wireStart.end(), out.wire.begin()));
    // Payload bytes follow the header only for a set.
    const size_t sentPayload = c.wireLength - (c.command == kCmdSet ? 4 : c.wireLength);
    for (size_t i = 0; i < sentPayload; ++i) EXPECT_EQ(out.wire[4 + i], 0xC0 + i);
    for (size_t i = 0; i < c.replyBytes; ++i) EXPECT_EQ(m.Payload()[i], 0x5A);
  }
}

TEST_F(DeviceLinkTest, ConnectUsesPort6164) {
  auto peer = StartPeer(0, {});
  ObservedSockets sockets;
  DeviceLink link(sockets);
  ASSERT_TRUE(link.Connect(address_));
  EXPECT_EQ(link.State(), DeviceLink::kStateConnected);
  EXPECT_TRUE(link.IsConnected());
  EXPECT_EQ(sockets.lastPort, 6164);
  const uint16_t wirePort = htons(sockets.lastPort);
  const auto* portBytes = reinterpret_cast<const uint8_t*>(&wirePort);
  EXPECT_EQ(portBytes[0], 0x18);
  EXPECT_EQ(portBytes[1], 0x14);
  EXPECT_EQ(sockets.lastAddress, ParseIpv4(address_)->NetworkOrder());
  link.Close();
  peer->Join();
  EXPECT_TRUE(peer->Accepted());
}

TEST_F(DeviceLinkTest, ReplyJustInsideTheFirstWaitSucceeds) {
  auto peer = StartPeer(2, {Pause(1500), SendBytes({0x01, 0x02})});
  DeviceMessage m(kCmdQuery, kSubVersion, 0);
  const Outcome out = RunExchange(*peer, m, 2);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(m.U16At(4), 0x0201);
}

TEST_F(DeviceLinkTest, ReplyAfterAllThreeWaitsFails) {
  auto peer = StartPeer(2, {Pause(2500), SendBytes({0x01, 0x02})});
  DeviceMessage m(kCmdQuery, kSubVersion, 0);
  const Outcome out = RunExchange(*peer, m, 2);
  EXPECT_FALSE(out.ok);
  // 2 s + 0.1 s + 0.1 s of waiting, then the exchange gives up.
  EXPECT_GE(out.seconds, 2.0);
  EXPECT_LT(out.seconds, 3.0);
}

TEST_F(DeviceLinkTest, SilentUnitFailsButStaysConnected) {
  auto peer = StartPeer(2, {});
  DeviceLink link;
  ASSERT_TRUE(link.Connect(address_));
  DeviceMessage m(kCmdQuery, kSubVersion, 0);
  EXPECT_FALSE(link.Exchange(&m, 2));
  EXPECT_TRUE(link.IsConnected());
  EXPECT_EQ(link.State(), DeviceLink::kStateConnected);
}

TEST_F(DeviceLinkTest, ReplyInTwoPiecesFiftyMillisecondsApartSucceeds) {
  ReadSignal reads;
  ObservedSockets sockets(&reads);
  Bytes first(10), second(6);
  for (int i = 0; i < 10; ++i) first[i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < 6; ++i) second[i] = static_cast<uint8_t>(i + 11);
  auto peer = StartPeer(2, {SendBytes(first), AfterReads(1), Pause(50), SendBytes(second)}, &reads);
  DeviceMessage m(kCmdQuery, kSubIpSettings, 0);
  const Outcome out = RunExchange(*peer, m, 16, sockets);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(sockets.receiveCalls, 2);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.Payload()[i], i + 1);
}

TEST_F(DeviceLinkTest, ReplyThatTakesFourReadsFailsEvenWhenQuick) {
  // Each piece goes out only after the tool read the one before, so every
  // read takes exactly one piece; three reads leave the fourth unread. The
  // same whether a poll comes before each receive or the receive waits on the
  // socket's own limit.
  for (const bool timedReceive : {false, true}) {
    SCOPED_TRACE(timedReceive ? "the socket's own limit" : "a poll before each receive");
    address_ = UniqueLoopbackAddress();
    ReadSignal reads;
    ObservedSockets sockets(&reads);
    sockets.posixTimedReceive = timedReceive;
    auto peer = StartPeer(2,
                          {SendFilled(4, 1), AfterReads(1), SendFilled(4, 2), AfterReads(2), SendFilled(4, 3),
                           AfterReads(3), SendFilled(4, 4)},
                          &reads);
    DeviceMessage m(kCmdQuery, kSubIpSettings, 0);
    const Outcome out = RunExchange(*peer, m, 16, sockets);
    EXPECT_FALSE(out.ok);
    if (timedReceive) {
      EXPECT_EQ(sockets.receiveWithinCalls, 3);
    } else {
      EXPECT_EQ(sockets.waitReadableCalls, 3);
      EXPECT_LE(sockets.receiveCalls, 3);
    }
  }
}

TEST_F(DeviceLinkTest, OneByteTooManyFails) {
  auto peer = StartPeer(2, {SendBytes({0x06, 0x06})});
  DeviceMessage m(kCmdReset, kSubReset, 0);
  const Outcome out = RunExchange(*peer, m, 1);
  EXPECT_FALSE(out.ok);
}

// The two ways a unit ends a connection, by name.
std::vector<std::pair<const char*, testing::PeerStep>> ConnectionEnds() {
  return {{"orderly close", Hangup()}, {"reset", ResetConnection()}};
}

TEST_F(DeviceLinkTest, UnitEndingTheConnectionWhileTheToolWaitsGivesState1000) {
  for (const auto& [name, end] : ConnectionEnds()) {
    SCOPED_TRACE(name);
    address_ = UniqueLoopbackAddress();
    auto peer = StartPeer(2, {end});
    DeviceLink link;
    ASSERT_TRUE(link.Connect(address_));
    DeviceMessage m(kCmdQuery, kSubVersion, 0);
    EXPECT_FALSE(link.Exchange(&m, 2));
    EXPECT_EQ(link.State(), DeviceLink::kStateClosedByUnit);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_FALSE(link.WasCancelled());
    // Close leaves the state as it is.
    link.Close();
    EXPECT_EQ(link.State(), DeviceLink::kStateClosedByUnit);
  }
}

TEST_F(DeviceLinkTest, PartialSendIsCompletedAfterTheSocketIsWritableAgain) {
  ObservedSockets sockets;
  sockets.maxSendChunk = 7;
  sockets.wouldBlockOnSendCall = 1;
  auto peer = StartPeer(20, {SendBytes({0x00})});
  DeviceMessage m(kCmdSet, kSubIpSettings, 16);
  for (int i = 0; i < 16; ++i) m.Payload()[i] = static_cast<uint8_t>(0xA0 + i);
  const Outcome out = RunExchange(*peer, m, 1, sockets);
  EXPECT_TRUE(out.ok);
  ASSERT_EQ(out.wire.size(), 20u);
  EXPECT_EQ(out.wire[0], 0x0A);
  EXPECT_EQ(out.wire[2], 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out.wire[4 + i], 0xA0 + i);
  // 7 bytes, would-block, 7, 6: a wait for writability after each short send.
  EXPECT_EQ(sockets.sendCalls, 4);
  EXPECT_EQ(sockets.waitWritableCalls, 3);
}

// The scratch area after the message shows any read that runs past byte 303.
struct GuardedMessage {
  DeviceMessage message{kCmdQuery, kSubDescription, 0};
  uint8_t canary[64];
};

TEST_F(DeviceLinkTest, LongReplyNeverLandsBeyondTheMessage) {
  // 10 bytes, then 291: 301 in all for a 300-byte reply. Unlimited, the
  // second read would land its last byte at offset 304, on the canary.
  ReadSignal reads;
  ObservedSockets sockets(&reads);
  auto peer = StartPeer(2, {SendFilled(10, 0x11), AfterReads(1), SendFilled(291, 0x22)}, &reads);
  GuardedMessage guarded;
  std::memset(guarded.canary, 0xEE, sizeof guarded.canary);
  const Outcome out = RunExchange(*peer, guarded.message, 300, sockets);
  EXPECT_FALSE(out.ok);
  for (size_t i = 0; i < sizeof guarded.canary; ++i) ASSERT_EQ(guarded.canary[i], 0xEE) << "canary byte " << i;
  EXPECT_EQ(guarded.message.bytes[13], 0x11);
  EXPECT_EQ(guarded.message.bytes[14], 0x22);
  EXPECT_EQ(guarded.message.bytes[303], 0x22);
  for (size_t asked : sockets.receiveSizes) EXPECT_LE(asked, kPayloadSize);
}

TEST_F(DeviceLinkTest, FullSizeReplySucceeds) {
  Bytes reply(300);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i);
  auto peer = StartPeer(2, {SendBytes(reply)});
  GuardedMessage guarded;
  std::memset(guarded.canary, 0xEE, sizeof guarded.canary);
  const Outcome out = RunExchange(*peer, guarded.message, 300);
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(std::equal(reply.begin(), reply.end(), guarded.message.Payload()));
  for (size_t i = 0; i < sizeof guarded.canary; ++i) ASSERT_EQ(guarded.canary[i], 0xEE);
}

TEST_F(DeviceLinkTest, RequestsTooBigForTheBufferAreRefusedBeforeSending) {
  // A reply longer than the reply area, or a set whose length word claims
  // more payload than the message holds, never reaches the wire.
  auto peer = StartPeer(0, {});
  ObservedSockets sockets;
  DeviceLink link(sockets);
  ASSERT_TRUE(link.Connect(address_));
  DeviceMessage query(kCmdQuery, kSubDescription, 0);
  EXPECT_FALSE(link.Exchange(&query, 301));
  DeviceMessage set(kCmdSet, kSubTimeZone, 301);
  EXPECT_FALSE(link.Exchange(&set, 1));
  EXPECT_FALSE(link.Exchange(nullptr, 1));
  EXPECT_EQ(sockets.sendCalls, 0);
  EXPECT_TRUE(link.IsConnected());
  link.Close();
  peer->Join();
  EXPECT_TRUE(peer->Received().empty());
}

TEST_F(DeviceLinkTest, TextThatIsNotADottedAddressTriesNoConnection) {
  for (const char* text : {"localhost", "ftp://127.0.0.1", "255.255.255.255", "", "127.0.0.1.5", "corvane"}) {
    SCOPED_TRACE(text);
    ObservedSockets sockets;
    DeviceLink link(sockets);
    EXPECT_FALSE(link.Connect(text));
    EXPECT_EQ(link.State(), DeviceLink::kStateNew);
    EXPECT_EQ(sockets.opens, 0);
    EXPECT_EQ(sockets.connects, 0);
  }
}

TEST_F(DeviceLinkTest, NothingListeningLeavesStateZero) {
  ObservedSockets sockets;
  {
    DeviceLink link(sockets);
    EXPECT_FALSE(link.Connect(address_));
    EXPECT_EQ(link.State(), DeviceLink::kStateNew);
    EXPECT_FALSE(link.IsConnected());
    DeviceMessage m(kCmdQuery, kSubVersion, 0);
    EXPECT_FALSE(link.Exchange(&m, 2));
  }
  EXPECT_EQ(sockets.opens, 1);
  EXPECT_EQ(sockets.closes, 1);  // the failed socket, and nothing twice
  EXPECT_EQ(sockets.sendCalls, 0);
}

TEST_F(DeviceLinkTest, DestroyingALinkClosesItsSocket) {
  auto peer = StartPeer(0, {});
  ObservedSockets sockets;
  {
    DeviceLink link(sockets);
    ASSERT_TRUE(link.Connect(address_));
  }
  EXPECT_EQ(sockets.closes, 1);
  peer->Join();  // returns because the peer saw the connection end
  EXPECT_TRUE(peer->Accepted());
}

// ---------------------------------------------------------------- stale bytes, lost connections

// Waits (long, for a loaded machine) until the socket has something to read
// or has ended: only then do bytes the unit sent late stand in the socket.
bool SocketHasNews(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 10000);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

TEST_F(DeviceLinkTest, BytesLeftFromAnEarlierReplyNeverBecomeTheNextAnswer) {
  // Each case leaves two 0xEE bytes in the socket after the first exchange;
  // the second request is answered 0xAB 0xCD. AfterReads(1) waits for the
  // tool's first read, or, where the first exchange reads nothing, for the
  // test to say that it gave up.
  struct Case {
    const char* name;
    std::vector<testing::PeerStep> firstReply;
    bool firstSucceeds;
  };
  const Case cases[] = {
      {"over-long reply in one piece", {SendFilled(302, 0xEE)}, false},
      {"more bytes after a complete reply", {SendBytes({0x01, 0x02}), AfterReads(1), SendFilled(2, 0xEE)}, true},
      {"late reply after the exchange gave up", {AfterReads(1), SendFilled(2, 0xEE)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    address_ = UniqueLoopbackAddress();
    ReadSignal reads;
    ObservedSockets sockets(&reads);
    sockets.posixTimedReceive = true;
    std::vector<testing::PeerStep> script = c.firstReply;
    script.push_back(ReadBytes(2));
    script.push_back(SendBytes({0xAB, 0xCD}));
    auto peer = StartPeer(2, script, &reads);
    DeviceLink link(sockets);
    ASSERT_TRUE(link.Connect(address_));

    DeviceMessage first(kCmdQuery, kSubVersion, 0);
    EXPECT_EQ(link.Exchange(&first, 2), c.firstSucceeds);
    if (!c.firstSucceeds && reads.Count() == 0) reads.Add();  // the late reply may go now
    ASSERT_TRUE(SocketHasNews(sockets.lastFd));

    DeviceMessage second(kCmdQuery, kSubVersion, 0);
    EXPECT_TRUE(link.Exchange(&second, 2));
    EXPECT_EQ(second.U16At(4), 0xCDAB);
    EXPECT_EQ(sockets.pendingBytes, 2u);
    EXPECT_TRUE(link.IsConnected());
    link.Close();
    peer->Join();
    EXPECT_EQ(peer->Received(), (Bytes{0x14, 0x64, 0x14, 0x64}));
  }
}

TEST_F(DeviceLinkTest, ConnectionEndedBetweenExchangesIsFoundBeforeTheNextRequest) {
  for (const auto& [name, end] : ConnectionEnds()) {
    SCOPED_TRACE(name);
    address_ = UniqueLoopbackAddress();
    ObservedSockets sockets;
    auto peer = StartPeer(2, {SendBytes({0x01, 0x02}), end});
    DeviceLink link(sockets);
    ASSERT_TRUE(link.Connect(address_));
    DeviceMessage first(kCmdQuery, kSubVersion, 0);
    ASSERT_TRUE(link.Exchange(&first, 2));
    ASSERT_TRUE(SocketHasNews(sockets.lastFd));

    DeviceMessage second(kCmdQuery, kSubVersion, 0);
    EXPECT_FALSE(link.Exchange(&second, 2));
    EXPECT_EQ(link.State(), DeviceLink::kStateClosedByUnit);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(sockets.sendCalls, 1);  // the second request never went out
  }
}

// ---------------------------------------------------------------- the socket's own receive limit

TEST_F(DeviceLinkTest, LaterWaitsOnTheSocketsOwnLimitAreATenthOfASecond) {
  // The first piece comes at once, the second after the pause: within the
  // 0.1 s of a later wait it completes the reply; a second later, after two
  // such waits have run out, it does not.
  struct Case {
    int pauseMs;
    bool ok;
  } cases[] = {{50, true}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pauseMs);
    address_ = UniqueLoopbackAddress();
    ReadSignal reads;
    ObservedSockets sockets(&reads);
    sockets.posixTimedReceive = true;
    auto peer = StartPeer(2, {SendFilled(10, 1), AfterReads(1), Pause(c.pauseMs), SendFilled(6, 2)}, &reads);
    DeviceMessage m(kCmdQuery, kSubIpSettings, 0);
    const Outcome out = RunExchange(*peer, m, 16, sockets);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(sockets.waitReadableCalls, 0);  // each read waited in the receive itself
  }
}

TEST_F(DeviceLinkTest, NextExchangeWaitsTheFullTwoSecondsAgain) {
  // The first exchange ends on a 0.1 s wait; the socket's limit must be back
  // at 2 s for the next one, whose reply comes after 1.5 s.
  ReadSignal reads;
  ObservedSockets sockets(&reads);
  sockets.posixTimedReceive = true;
  auto peer = StartPeer(2,
                        {SendFilled(10, 1), AfterReads(1), Pause(50), SendFilled(6, 2), ReadBytes(2), Pause(1500),
                         SendBytes({0x01, 0x02})},
                        &reads);
  DeviceLink link(sockets);
  ASSERT_TRUE(link.Connect(address_));
  DeviceMessage first(kCmdQuery, kSubIpSettings, 0);
  EXPECT_TRUE(link.Exchange(&first, 16));
  DeviceMessage second(kCmdQuery, kSubVersion, 0);
  EXPECT_TRUE(link.Exchange(&second, 2));
  EXPECT_EQ(second.U16At(4), 0x0201);
}

// ---------------------------------------------------------------- connect: time limit and reasons

// A listener on port 6164 whose accept queue is full: the system then drops
// every further connection request unanswered, as for a host that is off.
class UnansweringListener {
 public:
  explicit UnansweringListener(const std::string& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(DeviceLink::kControlPort);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listener_, 0) != 0)
      return;
    // Connections that are never accepted fill the queue; each counts once
    // it is complete on both sides.
    for (int i = 0; i < 16 && !QueueFull(); ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return;
      fillers_.push_back(fd);
      connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      pollfd done{fd, POLLOUT, 0};
      pollfd queued{listener_, POLLIN, 0};
      if (poll(&done, 1, 10000) != 1 || poll(&queued, 1, 10000) != 1) return;
    }
    full_ = QueueFull();
  }
  ~UnansweringListener() {
    for (int fd : fillers_) close(fd);
    if (listener_ >= 0) close(listener_);
  }
  bool Ready() const { return full_; }

 private:
  bool QueueFull() const {
    // For a listener the system reports the queue's length and its limit.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    return info.tcpi_unacked > info.tcpi_sacked;
  }

  int listener_ = -1;
  std::vector<int> fillers_;
  bool full_ = false;
};

TEST_F(DeviceLinkTest, ConnectTellsWhyItFailed) {
  struct Case {
    const char* name;
    const char* address;  // null: this test's own address
    bool listening;
    DeviceLink::ConnectFailure failure;
  } cases[] = {
      {"not an address", "corvane", false, DeviceLink::ConnectFailure::InvalidAddress},
      {"nothing listening", nullptr, false, DeviceLink::ConnectFailure::Refused},
      {"unit listening", nullptr, true, DeviceLink::ConnectFailure::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    address_ = UniqueLoopbackAddress();
    std::unique_ptr<ScriptedPeer> peer;
    if (c.listening) peer = StartPeer(0, {});
    DeviceLink link;
    EXPECT_EQ(link.Connect(c.address ? c.address : address_), c.failure == DeviceLink::ConnectFailure::None);
    EXPECT_EQ(link.LastConnectFailure(), c.failure);
    EXPECT_FALSE(link.WasCancelled());
  }
}

// The listening peer's own address spelled so that the system's reader would
// reach it: the link never opens a socket for such text.
TEST_F(DeviceLinkTest, OtherSpellingsOfAnAddressOpenNoSocket) {
  auto peer = StartPeer(0, {});
  std::vector<std::string> spellings = test::AliasesOf(address_);
  spellings.push_back("255.255.255.255");
  for (const char* text : test::NotAddresses()) spellings.push_back(text);
  for (const std::string& text : spellings) {
    ObservedSockets sockets;
    DeviceLink link(sockets);
    EXPECT_FALSE(link.Connect(text)) << text;
    EXPECT_EQ(link.LastConnectFailure(), DeviceLink::ConnectFailure::InvalidAddress) << text;
    EXPECT_EQ(sockets.lastPort, 0) << text;
  }
  ASSERT_TRUE(DeviceLink().Connect(address_));  // the peer takes only this one
  peer->Join();
}

TEST_F(DeviceLinkTest, ConnectToAnAddressThatNeverAnswersGivesUpAfterFiveSeconds) {
  UnansweringListener silent(address_);
  ASSERT_TRUE(silent.Ready());
  DeviceLink link;
  const auto start = SteadyClock::now();
  EXPECT_FALSE(link.Connect(address_));
  const double seconds = Seconds(SteadyClock::now() - start).count();
  EXPECT_EQ(link.LastConnectFailure(), DeviceLink::ConnectFailure::NoAnswer);
  EXPECT_EQ(link.State(), DeviceLink::kStateNew);
  EXPECT_GE(seconds, 4.9);
  // The system's own SYN retries would take about two minutes.
  EXPECT_LT(seconds, 15.0);
  EXPECT_EQ(DeviceLink::kConnectTimeout, std::chrono::seconds(5));
}

// ---------------------------------------------------------------- cancel

TEST_F(DeviceLinkTest, CancelEndsAConnectThatWaitsForAnAnswer) {
  UnansweringListener silent(address_);
  ASSERT_TRUE(silent.Ready());
  ObservedSockets sockets;
  testing::WaitReportingSockets waits(sockets);
  DeviceLink link(waits);
  CancelToken cancel;
  link.SetCancelToken(&cancel);
  bool ok = true;
  SteadyClock::time_point returned;
  const auto start = SteadyClock::now();
  std::thread worker([&] {
    ok = link.Connect(address_);
    returned = SteadyClock::now();
  });
  // The cancel comes once the connect waits for the answer.
  EXPECT_TRUE(waits.begun.WaitFor(1));
  const auto cancelled = SteadyClock::now();
  cancel.Cancel();
  worker.join();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(link.WasCancelled());
  EXPECT_EQ(link.LastConnectFailure(), DeviceLink::ConnectFailure::Cancelled);
  EXPECT_FALSE(link.IsConnected());
  EXPECT_LT(Seconds(returned - cancelled).count(), 2.0);
  EXPECT_LT(Seconds(returned - start).count(), 4.0);  // the limit itself is 5 s
  EXPECT_EQ(sockets.closes, sockets.opens);           // the socket of the attempt is closed
}

// A cancel ends the wait for a reply at once but keeps the connection: the
// reply the unit still owes is taken off the line by the next exchange, which
// then gets its own answer.
TEST_F(DeviceLinkTest, CancelEndsAnExchangeAndKeepsTheLink) {
  ReadSignal requestRead;
  auto peer =
      StartPeer(2, {Notify(&requestRead), Pause(600), SendBytes({0xAA, 0xBB}), ReadBytes(2), SendBytes({0x01, 0x02})});
  ObservedSockets sockets;
  sockets.posixTimedReceive = true;
  testing::WaitReportingSockets waits(sockets);
  DeviceLink link(waits);
  ASSERT_TRUE(link.Connect(address_));
  CancelToken cancel;
  link.SetCancelToken(&cancel);
  bool ok = true;
  SteadyClock::time_point returned;
  DeviceMessage m(kCmdQuery, kSubVersion, 0);
  std::thread worker([&] {
    ok = link.Exchange(&m, 2);
    returned = SteadyClock::now();
  });
  // The cancel comes once the link waits for the reply: the peer has the
  // request, and the link has left the sending, where a cancel must cut the
  // connection.
  EXPECT_TRUE(requestRead.WaitFor(1, 10000));
  EXPECT_TRUE(waits.replyWaits.WaitFor(1));
  const auto cancelled = SteadyClock::now();
  cancel.Cancel();
  worker.join();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(link.WasCancelled());
  EXPECT_LT(Seconds(returned - cancelled).count(), 0.5);  // the first wait alone is 2 s
  EXPECT_TRUE(link.IsConnected());
  EXPECT_EQ(sockets.shutdowns.load(), 0);
  EXPECT_EQ(sockets.closes, 0);

  // The late 0xAA 0xBB is the cancelled request's; the next gets 0x01 0x02.
  link.SetCancelToken(nullptr);
  DeviceMessage next(kCmdQuery, kSubVersion, 0);
  EXPECT_TRUE(link.Exchange(&next, 2));
  EXPECT_EQ(next.Payload()[0], 0x01);
  EXPECT_EQ(next.Payload()[1], 0x02);
  link.Close();
  peer->Join();
}

TEST_F(DeviceLinkTest, ExchangeAfterACancelSendsNothing) {
  auto peer = StartPeer(0, {});
  ObservedSockets sockets;
  DeviceLink link(sockets);
  ASSERT_TRUE(link.Connect(address_));
  CancelToken cancel;
  cancel.Cancel();
  link.SetCancelToken(&cancel);
  DeviceMessage m(kCmdQuery, kSubVersion, 0);
  EXPECT_FALSE(link.Exchange(&m, 2));
  EXPECT_TRUE(link.WasCancelled());
  EXPECT_TRUE(link.IsConnected());  // nothing was sent, so nothing is owed
  EXPECT_EQ(sockets.sendCalls, 0);
  EXPECT_FALSE(link.Connect(address_));
  EXPECT_EQ(link.LastConnectFailure(), DeviceLink::ConnectFailure::Cancelled);
  EXPECT_EQ(sockets.opens, 1);
  link.Close();
  peer->Join();
  EXPECT_TRUE(peer->Received().empty());
}

// ---------------------------------------------------------------- the window's thread

TEST_F(DeviceLinkTest, BlockingCallsOnTheWindowsThreadAreReported) {
  std::vector<std::string> reported;
  const ThreadViolationHandler previous =
      SetThreadViolationHandler([&](const char* what) { reported.emplace_back(what); });
  MarkWindowThread();
  DeviceLink link;
  DeviceMessage m(kCmdQuery, kSubVersion, 0);
  link.Connect("not an address");
  link.Exchange(&m, 2);
  link.Close();
  ClearWindowThread();
  SetThreadViolationHandler(previous);
  EXPECT_EQ(reported, (std::vector<std::string>{"DeviceLink::Connect", "DeviceLink::Exchange"}));
}

}  // namespace
}  // namespace corvane
