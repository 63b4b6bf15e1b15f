#include "platform/Sockets.h"

#include "platform/Ipv4Address.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/WaitBegun.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(SocketsTest, InitSocketsIgnoresSigpipe) {
  ASSERT_TRUE(InitSockets());
  struct sigaction current;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

// A listening socket on a loopback address of our own, port chosen by the system.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001u);
    a.sin_port = 0;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }
  int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener_.Ok());
    client_ = net_.OpenStream();
    ASSERT_GE(client_, 0);
    ASSERT_EQ(net_.ConnectTo(client_, ParseIpv4("127.0.0.1")->NetworkOrder(), listener_.Port()), 0)
        << std::strerror(errno);
    peer_ = listener_.Accept();
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    if (client_ >= 0) net_.CloseSocket(client_);
    if (peer_ >= 0) close(peer_);
  }

  SocketTransport& net_ = PosixSockets();
  Listener listener_;
  int client_ = -1;
  int peer_ = -1;
};

TEST_F(TransportTest, OpenStreamSetsCloseOnExec) { EXPECT_TRUE(fcntl(client_, F_GETFD) & FD_CLOEXEC); }

TEST_F(TransportTest, SendAndReceiveCarryTheBytes) {
  const uint8_t request[] = {0x14, 0x64, 0x00, 0x00};
  ASSERT_EQ(net_.WaitWritable(client_), 1);
  ASSERT_EQ(net_.Send(client_, request, sizeof request), static_cast<ssize_t>(sizeof request));
  uint8_t got[8] = {};
  ASSERT_EQ(recv(peer_, got, sizeof got, 0), static_cast<ssize_t>(sizeof request));
  EXPECT_EQ(std::memcmp(got, request, sizeof request), 0);

  const uint8_t reply[] = {0x01, 0x02};
  ASSERT_EQ(send(peer_, reply, sizeof reply, 0), 2);
  ASSERT_EQ(net_.WaitReadable(client_, 2000000), 1);
  uint8_t back[2] = {};
  ASSERT_EQ(net_.Receive(client_, back, sizeof back), 2);
  EXPECT_EQ(back[0], 0x01);
  EXPECT_EQ(back[1], 0x02);
}

TEST_F(TransportTest, WaitReadableTimesOutAfterRoughlyTheWait) {
  const auto start = steady_clock::now();
  EXPECT_EQ(net_.WaitReadable(client_, 200000), 0);
  const auto waited = steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(190));
  EXPECT_LT(waited, milliseconds(2000));
}

TEST_F(TransportTest, WaitReadableWakesWhenDataArrivesWhileWaiting) {
  // The byte goes out only once this thread sits in its poll, so the wait
  // must wake for it rather than find it already there.
  const pid_t waiter = testing::CurrentThreadId();
  bool blocked = false;
  std::thread sender([&] {
    blocked = testing::ThreadBlockedIn(waiter, testing::kPollCalls);
    const uint8_t byte = 0x5A;
    send(peer_, &byte, 1, 0);
  });
  const auto start = steady_clock::now();
  const int ready = net_.WaitReadable(client_, 10000000);
  const auto waited = steady_clock::now() - start;
  sender.join();
  EXPECT_TRUE(blocked);
  EXPECT_EQ(ready, 1);
  EXPECT_LT(waited, milliseconds(5000));
}

TEST_F(TransportTest, PeerCloseCountsAsReadableAndReadsAsEnd) {
  close(peer_);
  peer_ = -1;
  ASSERT_EQ(net_.WaitReadable(client_, 2000000), 1);
  uint8_t byte;
  EXPECT_EQ(net_.Receive(client_, &byte, 1), 0);
}

TEST_F(TransportTest, SendToAClosedPeerFailsWithoutSignal) {
  // With SIGPIPE at its default this would end the test program.
  struct sigaction old, dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  struct linger hard = {1, 0};
  setsockopt(peer_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);  // close with a reset
  close(peer_);
  peer_ = -1;
  const uint8_t data[64] = {};
  ssize_t n = 0;
  for (int i = 0; i < 100 && n >= 0; ++i) n = net_.Send(client_, data, sizeof data);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_LT(n, 0);
}

TEST_F(TransportTest, ReceiveWithinSetsTheSocketsLimitOnlyWhenItChanges) {
  long limit = kNoSocketLimit;
  uint8_t got[4] = {};
  // Nothing comes: the wait runs out on the socket's own limit.
  auto start = steady_clock::now();
  EXPECT_EQ(net_.ReceiveWithin(client_, got, sizeof got, 200000, &limit), -1);
  EXPECT_TRUE(errno == EWOULDBLOCK || errno == EAGAIN);
  auto waited = steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(190));
  EXPECT_LT(waited, milliseconds(2000));
  EXPECT_EQ(limit, 200000);
  timeval onSocket{};
  socklen_t length = sizeof onSocket;
  ASSERT_EQ(getsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &onSocket, &length), 0);
  EXPECT_EQ(onSocket.tv_sec, 0);
  EXPECT_EQ(onSocket.tv_usec, 200000);

  const uint8_t reply[] = {0x01, 0x02};
  ASSERT_EQ(send(peer_, reply, sizeof reply, 0), 2);
  EXPECT_EQ(net_.ReceiveWithin(client_, got, sizeof got, 3000000, &limit), 2);
  EXPECT_EQ(got[1], 0x02);
  EXPECT_EQ(limit, 3000000);

  // With the limit recorded as set, the socket's is taken as it is: a call
  // changes nothing on the socket when the limit stays the same.
  const timeval shorter{0, 50000};
  ASSERT_EQ(setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &shorter, sizeof shorter), 0);
  start = steady_clock::now();
  EXPECT_EQ(net_.ReceiveWithin(client_, got, sizeof got, 3000000, &limit), -1);
  EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
}

TEST_F(TransportTest, ReceiveWithinNoTimeDoesNotWait) {
  long limit = kNoSocketLimit;
  uint8_t got[4];
  const auto start = steady_clock::now();
  EXPECT_EQ(net_.ReceiveWithin(client_, got, sizeof got, 0, &limit), -1);
  EXPECT_TRUE(errno == EWOULDBLOCK || errno == EAGAIN);
  EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
}

TEST_F(TransportTest, ReceivePendingTakesOnlyWhatHasArrived) {
  uint8_t got[8];
  EXPECT_EQ(net_.ReceivePending(client_, got, sizeof got), -1);
  EXPECT_TRUE(errno == EWOULDBLOCK || errno == EAGAIN);
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_EQ(send(peer_, bytes, sizeof bytes, 0), 3);
  ASSERT_EQ(net_.WaitReadable(client_, 10000000), 1);
  EXPECT_EQ(net_.ReceivePending(client_, got, sizeof got), 3);
  close(peer_);
  peer_ = -1;
  ASSERT_EQ(net_.WaitReadable(client_, 10000000), 1);
  EXPECT_EQ(net_.ReceivePending(client_, got, sizeof got), 0);
}

TEST_F(TransportTest, ShutdownWakesAReceiveBlockedOnAnotherThread) {
  long limit = kNoSocketLimit;
  ssize_t result = -2;
  const auto start = steady_clock::now();
  std::promise<pid_t> receiverId;
  std::thread receiver([&] {
    receiverId.set_value(testing::CurrentThreadId());
    uint8_t got[4];
    result = net_.ReceiveWithin(client_, got, sizeof got, 10000000, &limit);
  });
  // The shutdown comes only once the receive blocks, so it must wake it.
  EXPECT_TRUE(testing::ThreadBlockedIn(receiverId.get_future().get(), {SYS_recvfrom}));
  EXPECT_EQ(net_.Shutdown(client_), 0);
  receiver.join();
  EXPECT_EQ(result, 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
}

TEST(SocketsTest, ConnectWithinConnectsAndLeavesTheSocketBlocking) {
  SocketTransport& net = PosixSockets();
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  const int fd = net.OpenStream();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(net.ConnectWithin(fd, ParseIpv4("127.0.0.1")->NetworkOrder(), listener.Port(), 5000000), 0)
      << std::strerror(errno);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  const int peer = listener.Accept();
  EXPECT_GE(peer, 0);
  if (peer >= 0) close(peer);
  net.CloseSocket(fd);

  uint16_t freePort;
  {
    Listener probe;
    ASSERT_TRUE(probe.Ok());
    freePort = probe.Port();
  }
  const int refused = net.OpenStream();
  ASSERT_GE(refused, 0);
  EXPECT_EQ(net.ConnectWithin(refused, ParseIpv4("127.0.0.1")->NetworkOrder(), freePort, 5000000), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  net.CloseSocket(refused);
}

// Only the basic operations, scripted: what the others make of them.
class BasicSockets : public SocketTransport {
 public:
  int OpenStream() override { return 3; }
  int ConnectTo(int, uint32_t, uint16_t) override {
    ++connects;
    return 0;
  }
  ssize_t Send(int, const void*, size_t length) override { return static_cast<ssize_t>(length); }
  ssize_t Receive(int, void*, size_t length) override {
    ++receives;
    return static_cast<ssize_t>(length);
  }
  int WaitReadable(int, long timeoutMicroseconds) override {
    waits.push_back(timeoutMicroseconds);
    return readable;
  }
  int WaitWritable(int) override { return 1; }
  void CloseSocket(int) override {}

  int readable = 1;
  int connects = 0, receives = 0;
  std::vector<long> waits;
};

TEST(SocketsTest, DefaultOperationsAreBuiltOnTheBasicOnes) {
  struct Case {
    const char* name;
    int readable;
    ssize_t within, pending;  // results
    int receives;
  } cases[] = {
      {"data there", 1, 4, 4, 2},
      {"nothing there", 0, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BasicSockets net;
    net.readable = c.readable;
    uint8_t buffer[4];
    long limit = kNoSocketLimit;
    EXPECT_EQ(net.ReceiveWithin(3, buffer, sizeof buffer, 100000, &limit), c.within);
    if (c.within < 0) {
      EXPECT_EQ(errno, EWOULDBLOCK);
    }
    EXPECT_EQ(net.ReceivePending(3, buffer, sizeof buffer), c.pending);
    if (c.pending < 0) {
      EXPECT_EQ(errno, EWOULDBLOCK);
    }
    EXPECT_EQ(net.receives, c.receives);
    EXPECT_EQ(net.waits, (std::vector<long>{100000, 0}));
    EXPECT_EQ(limit, kNoSocketLimit);
    EXPECT_EQ(net.ConnectWithin(3, ParseIpv4("127.0.0.1")->NetworkOrder(), 6164, 1000), 0);
    EXPECT_EQ(net.connects, 1);
    // Its descriptors need not be real: nothing to shut down.
    EXPECT_EQ(net.Shutdown(3), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
  }
}

TEST(SocketsTest, ConnectToAClosedPortFails) {
  SocketTransport& net = PosixSockets();
  uint16_t freePort;
  {
    Listener probe;  // take a port the system just handed out, then free it
    ASSERT_TRUE(probe.Ok());
    freePort = probe.Port();
  }
  const int fd = net.OpenStream();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(net.ConnectTo(fd, ParseIpv4("127.0.0.1")->NetworkOrder(), freePort), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  net.CloseSocket(fd);
}

TEST(SocketsTest, WaitReadableOnAClosedDescriptorIsAnError) {
  SocketTransport& net = PosixSockets();
  const int fd = net.OpenStream();
  ASSERT_GE(fd, 0);
  net.CloseSocket(fd);
  EXPECT_EQ(net.WaitReadable(fd, 1000), -1);
  EXPECT_EQ(net.WaitReadable(-1, 1000), -1);
}

TEST(SocketsTest, DescriptorAbove1024Works) {
  // select() would write outside its fd_set here; the waits must not.
  constexpr int kHighFd = 1500;
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const struct rlimit saved = limit;
  if (limit.rlim_cur <= static_cast<rlim_t>(kHighFd)) {
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= static_cast<rlim_t>(kHighFd)) {
      GTEST_SKIP() << "descriptor limit cannot be raised above " << kHighFd;
    }
    limit.rlim_cur = kHighFd + 1;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) GTEST_SKIP() << "descriptor limit cannot be raised";
  }
  if (fcntl(kHighFd, F_GETFD) != -1) GTEST_SKIP() << "descriptor " << kHighFd << " is in use";

  SocketTransport& net = PosixSockets();
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  const int low = net.OpenStream();
  ASSERT_GE(low, 0);
  ASSERT_EQ(dup2(low, kHighFd), kHighFd);
  close(low);
  ASSERT_EQ(net.ConnectTo(kHighFd, ParseIpv4("127.0.0.1")->NetworkOrder(), listener.Port()), 0);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);

  EXPECT_EQ(net.WaitReadable(kHighFd, 50000), 0);
  EXPECT_EQ(net.WaitWritable(kHighFd), 1);
  const uint8_t byte = 0x42;
  ASSERT_EQ(send(peer, &byte, 1, 0), 1);
  EXPECT_EQ(net.WaitReadable(kHighFd, 2000000), 1);
  uint8_t got = 0;
  EXPECT_EQ(net.Receive(kHighFd, &got, 1), 1);
  EXPECT_EQ(got, 0x42);

  close(peer);
  net.CloseSocket(kHighFd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace corvane
