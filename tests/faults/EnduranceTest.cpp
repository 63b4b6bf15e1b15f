// Thousands of connections and exchanges: neither the unit simulator nor the
// tool may grow in memory, descriptors or threads while they run. Each run
// measures after a warm-up (caches, thread stacks and allocator arenas have
// settled by then) and again at the end, and allows a small fixed margin.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "about/UnitStatus.h"
#include "link/DeviceLink.h"
#include "session/Session.h"
#include "platform/FtpConnection.h"
#include "platform/Sockets.h"
#include "settings/SettingsPayloads.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SimProcess.h"

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_FAULTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_FAULTS_ASAN 1
#endif
#endif

#ifdef CORVANE_FAULTS_ASAN
// AddressSanitizer holds freed memory back (256 MB by default) to catch late
// uses, so resident memory climbs with every allocation until that pool is
// full, leak or not. A small pool keeps the measurement meaningful; leaks
// proper are LeakSanitizer's to report at exit.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=1:thread_local_quarantine_size_kb=64"; }

namespace {
// The simulator is a program of its own: it takes the same through its environment.
void SmallQuarantineForChildren() {
  const char* kSmallQuarantine = __asan_default_options();
  const char* current = std::getenv("ASAN_OPTIONS");
  const std::string options = current && *current ? std::string(current) + ":" + kSmallQuarantine : kSmallQuarantine;
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}
}  // namespace
#else
namespace {
void SmallQuarantineForChildren() {}
}  // namespace
#endif

namespace corvane {
namespace {

using faults::kSanitized;
using faults::OpenFdCount;
using faults::ProcStatusField;
using faults::ScratchDir;
using faults::WaitUntil;
using testing::SimProcess;

constexpr int kWarmUp = 500;
// The full counts take well under a minute each; under a sanitizer, where
// every call is several times slower, two fifths of them still show a leak of
// one descriptor or thread per cycle and keeps the run within minutes.
constexpr int kCycles = kSanitized ? 4000 : 10000;
constexpr int kExchanges = kSanitized ? 4000 : 10000;
constexpr int kSessionCycles = kSanitized ? 300 : 1000;

// Resident memory may move by allocator rounding; a leak of even a few
// hundred bytes per cycle goes well past this over the counts above. The
// sanitizers' own bookkeeping (quarantine, shadow memory) moves it by more.
constexpr long kRssMarginKb = kSanitized ? 8 * 1024 : 3 * 1024;

struct Usage {
  long rssKb = -1;
  long fds = -1;
  long threads = -1;
};

Usage Measure(int pid) {
  return Usage{ProcStatusField(pid, "VmRSS"), OpenFdCount(pid), ProcStatusField(pid, "Threads")};
}

std::string Describe(const Usage& u) {
  return "rss " + std::to_string(u.rssKb) + " kB, fds " + std::to_string(u.fds) + ", threads " +
         std::to_string(u.threads);
}

// After the last cycle the simulator may still be closing the last
// connection; give it a moment to come back to where it was.
Usage Settled(int pid, const Usage& baseline) {
  Usage now;
  WaitUntil(
      [&] {
        now = Measure(pid);
        return now.fds <= baseline.fds && now.threads <= baseline.threads;
      },
      std::chrono::seconds(10));
  return now;
}

void ExpectNoGrowth(const Usage& before, const Usage& after, const char* who) {
  const std::string summary =
      std::string(who) + ": after warm-up " + Describe(before) + "; at the end " + Describe(after);
  // Shown on every run, so that a log tells how close a run came to the margin.
  std::printf("[ usage    ] %s\n", summary.c_str());
  SCOPED_TRACE(summary);
  ASSERT_GT(before.rssKb, 0);
  ASSERT_GE(before.fds, 0);
  EXPECT_LE(after.fds, before.fds);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_LE(after.rssKb, before.rssKb + kRssMarginKb);
}

// The simulator's and the tool's usage: the simulator's before any
// connection, both after the warm-up, and both again at the end, where
// neither may have grown.
class Usages {
 public:
  explicit Usages(const SimProcess& sim) : simPid_(sim.Started() ? faults::SimulatorPid(sim.Address()) : -1) {
    if (simPid_ > 0) simIdle_ = Measure(simPid_);
  }
  bool Watching() const { return simPid_ > 0; }
  // Once the simulator is idle again, with no connection in flight.
  void AfterWarmUp() {
    simWarm_ = Settled(simPid_, simIdle_);
    selfWarm_ = Measure(getpid());
  }
  void ExpectNoGrowthAtTheEnd() const {
    ExpectNoGrowth(simWarm_, Settled(simPid_, simWarm_), "simulator");
    ExpectNoGrowth(selfWarm_, Measure(getpid()), "tool");
  }
  const Usage& SimIdle() const { return simIdle_; }
  const Usage& SimWarm() const { return simWarm_; }

 private:
  int simPid_;
  Usage simIdle_, simWarm_, selfWarm_;
};

// One connection of the tool: connect, ask the version, close.
bool ConnectProbeDisconnect(const std::string& address, std::string* why) {
  DeviceLink link;
  if (!link.Connect(address)) {
    *why = "connect failed";
    return false;
  }
  DeviceMessage probe(kCmdQuery, kSubVersion, 0);
  if (!link.Exchange(&probe, 2)) {
    *why = "probe failed, state " + std::to_string(link.State());
    return false;
  }
  if (probe.U16At(kHeaderSize) != 0x0201) {
    *why = "probe answered " + std::to_string(probe.U16At(kHeaderSize));
    return false;
  }
  link.Close();
  return true;
}

TEST(EnduranceTest, SimulatorServesThousandsOfConnectionsWithoutGrowing) {
  InitSockets();
  SmallQuarantineForChildren();
  SimProcess sim;
  Usages usage(sim);
  ASSERT_TRUE(usage.Watching());

  std::string why;
  for (int i = 0; i < kWarmUp; ++i)
    ASSERT_TRUE(ConnectProbeDisconnect(sim.Address(), &why)) << "cycle " << i << ": " << why;
  usage.AfterWarmUp();
  const Usage& idle = usage.SimIdle();
  const Usage& warm = usage.SimWarm();
  EXPECT_LE(warm.fds, idle.fds) << Describe(idle) << " / " << Describe(warm);
  EXPECT_LE(warm.threads, idle.threads) << Describe(idle) << " / " << Describe(warm);

  int failures = 0;
  for (int i = 0; i < kCycles; ++i) {
    if (!ConnectProbeDisconnect(sim.Address(), &why) && failures++ == 0) {
      ADD_FAILURE() << "cycle " << i << ": " << why;
    }
  }
  EXPECT_EQ(0, failures);
  usage.ExpectNoGrowthAtTheEnd();
  // Every probe was served and counted.
  EXPECT_EQ(std::to_string(kWarmUp + kCycles), sim.ReadState()["requests"]);
}

// The requests the tool makes, with their reply lengths.
struct Query {
  uint8_t subCode;
  size_t replyBytes;
};
const std::vector<Query> kQueries = {{kSubVersion, 2},
                                     {kSubDescription, kDescriptionReplyBytes},
                                     {kSubMemory, kMemoryReplyBytes},
                                     {kSubStartupTime, kStartupTimeReplyBytes},
                                     {kSubFreeStorage, kFreeStorageReplyBytes},
                                     {kSubUnmerged, kUnmergedReplyBytes},
                                     {kSubIpSettings, kIpSettingsReply},
                                     {kSubSntp, kSntpReply},
                                     {kSubTimeZone, kTimeZoneReply},
                                     {kSubClock, kClockReply}};

TEST(EnduranceTest, ToolMakesThousandsOfExchangesOnOneConnectionWithoutGrowing) {
  InitSockets();
  SimProcess sim({"--set", "description=Corvane endurance unit", "--set", "free_storage=123456"});
  ASSERT_TRUE(sim.Started());
  const int self = getpid();
  DeviceLink link;
  ASSERT_TRUE(link.Connect(sim.Address()));

  int failures = 0;
  auto run = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const Query& q = kQueries[static_cast<size_t>(i) % kQueries.size()];
      DeviceMessage message(kCmdQuery, q.subCode, 0);
      bool ok = link.Exchange(&message, q.replyBytes);
      // Spot checks that each reply is the one asked for, not a neighbour's.
      if (ok && q.subCode == kSubVersion) ok = message.U16At(kHeaderSize) == 0x0201;
      if (ok && q.subCode == kSubFreeStorage) ok = message.U32At(kHeaderSize) == 123456;
      if (ok && q.subCode == kSubDescription)
        ok = std::string(reinterpret_cast<const char*>(message.Payload())) == "Corvane endurance unit";
      if (!ok && failures++ == 0) ADD_FAILURE() << "exchange " << i << " (sub-code " << int(q.subCode) << ") failed";
    }
  };
  run(kWarmUp);
  const Usage before = Measure(self);
  run(kExchanges);
  EXPECT_EQ(0, failures);
  EXPECT_TRUE(link.IsConnected());
  ExpectNoGrowth(before, Measure(self), "tool");
}

// Whole log-ons: control channel, probe, FTP log-on, address history, and
// the disconnect that ends both channels.
TEST(EnduranceTest, RepeatedLogOnsLeaveNothingBehindOnEitherSide) {
  InitSockets();
  ScratchDir scratch;
  RegistryStore registry(scratch.File("HKEY_LOCAL_MACHINE.reg"));
  registry.Load();
  testing::RecordingPrompter prompter;
  InternetSession internet;
  Session session(prompter, registry, internet);
  SmallQuarantineForChildren();
  SimProcess sim;
  Usages usage(sim);
  ASSERT_TRUE(usage.Watching());
  session.SetAddress(sim.Address());

  int failures = 0;
  auto run = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const bool ok = session.ConnectToUnit() && session.IsLinkConnected() && session.HasFtpConnection();
      session.Disconnect();
      if (!ok && failures++ == 0) ADD_FAILURE() << "log-on " << i << ": " << ::testing::PrintToString(prompter.Texts());
    }
  };
  const int warmUp = kSanitized ? 50 : 200;
  run(warmUp);
  usage.AfterWarmUp();
  run(kSessionCycles);
  EXPECT_EQ(0, failures);
  EXPECT_TRUE(prompter.boxes.empty());
  usage.ExpectNoGrowthAtTheEnd();
  EXPECT_EQ(std::vector<std::string>{sim.Address()}, registry.Subkeys(kAddressHistoryKey));
}

}  // namespace
}  // namespace corvane
