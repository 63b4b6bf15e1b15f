#include "link/DeviceLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <memory>

#include "link/DeviceMessage.h"
#include "tests/link/ScriptedPeer.h"
#include "tests/support/SimProcess.h"

namespace corvane {
namespace {

using testing::AfterReads;
using testing::Hangup;
using testing::ObservedSockets;
using testing::Pause;
using testing::ReadBytes;
using testing::ReadSignal;
using testing::ScriptedPeer;
using testing::SendBytes;
using testing::SendFilled;
using testing::UniqueLoopbackAddress;

using Bytes = std::vector<uint8_t>;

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
      {kCmdQuery, 0, 2}, {kCmdQuery, 6, 2},  {kCmdReset, 1, 2},   {kCmdSet, 0, 4},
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
  EXPECT_EQ(sockets.lastAddress, InetAddr(address_.c_str()));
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
  // poll takes exactly one piece; three polls leave the fourth unread.
  ReadSignal reads;
  ObservedSockets sockets(&reads);
  auto peer = StartPeer(2,
                        {SendFilled(4, 1), AfterReads(1), SendFilled(4, 2), AfterReads(2), SendFilled(4, 3),
                         AfterReads(3), SendFilled(4, 4)},
                        &reads);
  DeviceMessage m(kCmdQuery, kSubIpSettings, 0);
  const Outcome out = RunExchange(*peer, m, 16, sockets);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(sockets.waitReadableCalls, 3);
  EXPECT_LE(sockets.receiveCalls, 3);
}

TEST_F(DeviceLinkTest, OneByteTooManyFails) {
  auto peer = StartPeer(2, {SendBytes({0x06, 0x06})});
  DeviceMessage m(kCmdReset, kSubReset, 0);
  const Outcome out = RunExchange(*peer, m, 1);
  EXPECT_FALSE(out.ok);
}

TEST_F(DeviceLinkTest, UnitClosingTheConnectionGivesState1000) {
  auto peer = StartPeer(2, {Hangup()});
  DeviceLink link;
  ASSERT_TRUE(link.Connect(address_));
  DeviceMessage m(kCmdQuery, kSubTimeZone, 0);
  EXPECT_FALSE(link.Exchange(&m, 1));
  EXPECT_EQ(link.State(), DeviceLink::kStateClosedByUnit);
  EXPECT_FALSE(link.IsConnected());
  // Close leaves the state as it is.
  link.Close();
  EXPECT_EQ(link.State(), DeviceLink::kStateClosedByUnit);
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

}  // namespace
}  // namespace corvane
