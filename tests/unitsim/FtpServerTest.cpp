// The simulator's FTP server spoken to line by line, for the inputs a real
// client never sends.

#include "unitsim/FtpServer.h"
#include "unitsim/FtpCommands.h"
#include "tests/support/Folders.h"
#include "tests/unitsim/FtpClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using corvane::testing::FilesIn;
using unitsim_test::ConnectTo;
using unitsim_test::FtpClient;

namespace {

std::string TestAddress() {
  static std::atomic<int> counter{0};
  int pid = static_cast<int>(getpid());
  int n = counter++;
  return "127." + std::to_string(110 + n % 40) + "." + std::to_string(1 + (pid / 250) % 250) + "." +
         std::to_string(1 + pid % 250);
}

class FtpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is named after the pid and the test, so tests and processes keep apart. Anything
    // left under the same name by an earlier run is removed first.
    root_ = fs::temp_directory_path() / ("ftpserver-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "FIRMWARE");
  }
  void TearDown() override {
    // Stop ends Run on the server thread. The join comes first, so the server is done with the
    // root before the folder is removed.
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
    fs::remove_all(root_);
  }

  void Start(unitsim::FtpServerOptions options = {}) {
    address_ = TestAddress();
    options.address = address_;
    // Port 0 lets the system pick a free port; the tests read it back through Port().
    options.port = 0;
    options.rootDir = root_.string();
    // The server asks this lambda about each login, and only the one user and password pair the
    // tests send passes.
    options.checkLogin = [](const std::string& u, const std::string& p) { return u == "ajzskgt" && p == "voidpwd"; };
    server_ = std::make_unique<unitsim::FtpServer>(std::move(options));
    // Listen runs on the test thread, so the port is bound before any client connects. Run then
    // serves on its own thread until Stop.
    ASSERT_TRUE(server_->Listen());
    thread_ = std::thread([this] { server_->Run(); });
  }

  // These checks are EXPECT rather than ASSERT because a function that returns a value cannot use
  // ASSERT. A failed step is recorded, and the client is still returned.
  std::unique_ptr<FtpClient> LoggedOnClient() {
    auto client = std::make_unique<FtpClient>(address_, server_->Port());
    EXPECT_TRUE(client->Connected());
    EXPECT_EQ(client->Reply().substr(0, 4), "220 ");
    EXPECT_EQ(client->Command("USER ajzskgt").substr(0, 4), "331 ");
    EXPECT_EQ(client->Command("PASS voidpwd"), "230 User logged in.");
    return client;
  }

  fs::path root_;
  std::string address_;
  std::unique_ptr<unitsim::FtpServer> server_;
  std::thread thread_;
};

TEST_F(FtpServerTest, OnlyLogOnCommandsBeforeLogOn) {
  Start();
  FtpClient client(address_, server_->Port());
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.Reply().substr(0, 4), "220 ");
  EXPECT_EQ(client.Command("SYST"), "215 UNIX Type: L8");
  EXPECT_EQ(client.Command("FEAT").substr(0, 4), "211-");
  // Each of these gets 530 before log-on. That includes PORT 127,0,0,1,4,1, which the server
  // accepts once the session is logged on.
  for (const char* command : {"PWD", "CWD C:\\", "TYPE I", "PASV", "PORT 127,0,0,1,4,1", "STOR x.bin"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(client.Command(command).substr(0, 4), "530 ");
  }
  // PASS with no USER before it is out of order (503), not a failed login.
  EXPECT_EQ(client.Command("PASS voidpwd").substr(0, 4), "503 ");
  EXPECT_EQ(client.Command("USER ajzskgt").substr(0, 4), "331 ");
  // A wrong password leaves the session logged off, as the next PWD shows.
  EXPECT_EQ(client.Command("PASS wrong"), "530 Login incorrect.");
  EXPECT_EQ(client.Command("PWD").substr(0, 4), "530 ");
  EXPECT_EQ(client.Command("QUIT").substr(0, 4), "221 ");
  // QUIT is answered with 221, and then the server closes the connection itself.
  EXPECT_TRUE(client.ClosedByServer());
}

// With refuseLogin set, the server refuses even the pair the login check accepts.
TEST_F(FtpServerTest, RefuseLoginRefusesTheRightCredentials) {
  unitsim::FtpServerOptions options;
  options.refuseLogin = true;
  Start(options);
  FtpClient client(address_, server_->Port());
  client.Reply();
  client.Command("USER ajzskgt");
  EXPECT_EQ(client.Command("PASS voidpwd"), "530 Login incorrect.");
}

TEST_F(FtpServerTest, DirectoriesStayInsideTheDrive) {
  Start();
  auto client = LoggedOnClient();
  struct Case {
    const char* command;
    const char* replyCode;
    const char* pwdAfter;
  } cases[] = {
      {"CWD C:\\FIRMWARE", "250", "/FIRMWARE"},
      {"CWD C:\\", "250", "/"},
      {"CWD FIRMWARE", "250", "/FIRMWARE"},
      {"CWD C:", "250", "/"},
      {"CWD /FIRMWARE/", "250", "/FIRMWARE"},
      {"CDUP", "250", "/"},
      {"CDUP", "550", "/"},
      {"CWD ..", "550", "/"},
      {"CWD C:\\..\\..", "550", "/"},
      {"CWD \\FIRMWARE\\..\\..\\etc", "550", "/"},
      {"CWD /etc", "550", "/"},
      {"CWD NOWHERE", "550", "/"},
      {"CWD", "550", "/"},
      {"CWD \\", "250", "/"},
  };
  // All cases run in order on one session, so each starts in the folder the one before left. A
  // refused CWD or CDUP leaves the folder as it was: the second CDUP, at the root, gets 550 and
  // PWD still shows /.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(client->Command(c.command).substr(0, 3), c.replyCode);
    // PWD always shows the folder from the drive root with forward slashes, whatever form CWD was
    // given.
    EXPECT_EQ(client->Command("PWD"), std::string("257 \"") + c.pwdAfter + "\" is the current directory.");
  }
}

// RNFR names an existing file and holds only for the next command; RNTO
// renames (over a file unless told not to); DELE deletes; a server told to
// refuse renaming answers as one that has none.
TEST_F(FtpServerTest, RenameAndDeleteAsEachServerKindAnswers) {
  struct Step {
    const char* command;
    const char* reply;
  };
  struct Case {
    const char* name;
    bool refuseRename, noRenameOver;
    std::vector<Step> steps;
    std::vector<std::string> filesAfter;
  } cases[] = {
      {"renames over a file",
       false,
       false,
       {{"RNFR NEW.TMP", "350"}, {"RNTO OLD.BIN", "250"}, {"RNFR NEW.TMP", "550"}},
       {"FIRMWARE", "OLD.BIN"}},
      {"rename holds for the next command only",
       false,
       false,
       {{"RNFR NEW.TMP", "350"}, {"NOOP", "200"}, {"RNTO OLD.BIN", "503"}, {"RNTO OLD.BIN", "503"}},
       {"FIRMWARE", "NEW.TMP", "OLD.BIN"}},
      {"no rename over a file",
       false,
       true,
       {{"RNFR NEW.TMP", "350"},
        {"RNTO OLD.BIN", "553"},
        {"DELE OLD.BIN", "250"},
        {"RNFR NEW.TMP", "350"},
        {"RNTO OLD.BIN", "250"}},
       {"FIRMWARE", "OLD.BIN"}},
      {"no renaming at all",
       true,
       false,
       {{"RNFR NEW.TMP", "502"}, {"RNTO OLD.BIN", "502"}, {"DELE NEW.TMP", "250"}, {"DELE NEW.TMP", "550"}},
       {"FIRMWARE", "OLD.BIN"}},
      {"nothing outside the drive or of another kind",
       false,
       false,
       {{"RNFR ..\\etc\\passwd", "550"},
        {"RNFR FIRMWARE", "550"},
        {"DELE FIRMWARE", "550"},
        {"RNFR NEW.TMP", "350"},
        {"RNTO FIRMWARE", "553"}},
       {"FIRMWARE", "NEW.TMP", "OLD.BIN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own options, so the server from the case before is stopped and a new one
    // starts, on a new address from TestAddress.
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    // Both files are made afresh for each case, because the steps before may have renamed or
    // deleted them.
    for (const char* name : {"NEW.TMP", "OLD.BIN"}) fs::remove(root_ / name);
    std::ofstream(root_ / "NEW.TMP") << "new";
    std::ofstream(root_ / "OLD.BIN") << "old";
    unitsim::FtpServerOptions options;
    options.refuseRename = c.refuseRename;
    options.noRenameOver = c.noRenameOver;
    Start(options);
    auto client = LoggedOnClient();
    // All steps run on one session, so an RNFR counts for the command straight after it.
    for (const Step& step : c.steps) EXPECT_EQ(client->Command(step.command).substr(0, 3), step.reply) << step.command;
    std::vector<std::string> files;
    // The root listing also holds the FIRMWARE folder that SetUp made, which every case expects to
    // find unchanged.
    for (const auto& entry : fs::directory_iterator(root_)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.filesAfter);
  }
}

TEST_F(FtpServerTest, MalformedCommandsAreAnsweredNotFatal) {
  Start();
  auto client = LoggedOnClient();
  struct Case {
    std::string command;
    std::string replyCode;
  } cases[] = {
      {"PORT", "501"},
      {"PORT 127,0,0,1,4", "501"},
      {"PORT 127,0,0,1,4,1,9", "501"},
      {"PORT 127,0,0,1,4,256", "501"},
      {"PORT 127,0,0,1,-4,1", "501"},
      {"PORT 127,0,0,1,0,0", "501"},
      {"PORT 192,168,1,2,4,1", "501"},  // the simulator never connects off this machine
      {"PORT 10,0,0,1,4,1", "501"},
      {"EPRT", "501"},
      {"EPRT |1|192.168.1.2|2000|", "501"},
      {"EPRT |1|127.0.0.1|70000|", "501"},
      {"EPRT |1|127.0.0.1|", "501"},
      {"EPRT |1|not-an-address|2000|", "501"},
      {"EPRT |2|::1|2000|", "522"},
      {"EPRT |1|127.0.0.1|2000|", "200"},
      {"PORT 127,0,0,1,7,208", "200"},
      {"TYPE X", "504"},
      {"TYPE I", "200"},
      {"TYPE a", "200"},
      {"MODE B", "504"},
      {"STRU R", "504"},
      {"FROB", "502"},
      {"", "502"},
      {std::string("CWD a\0b", 7), "550"},
      {std::string(5000, 'A'), "500"},
      {"NOOP", "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 40));
    // The session must answer every malformed line and go on. Only the reply code is compared
    // here.
    EXPECT_EQ(client->Command(c.command).substr(0, 3), c.replyCode);
  }
  // A 3000-byte line is refused like the 5000-byte one, and here the whole reply text is checked.
  // The PWD after it shows the session still answers and still stands at the root.
  EXPECT_EQ(client->Command(std::string(3000, 'X')), "500 line too long");
  EXPECT_EQ(client->Command("PWD"), "257 \"/\" is the current directory.");
}

TEST_F(FtpServerTest, StoreNeedsADataConnectionAndAFileNameInsideTheDrive) {
  Start();
  auto client = LoggedOnClient();
  // STOR with no PORT, EPSV or PASV before it gets 425.
  EXPECT_EQ(client->Command("STOR a.bin").substr(0, 4), "425 ");
  for (const char* name : {"../escape.bin", "C:\\..\\escape.bin", "FIRMWARE", "NOWHERE\\a.bin", "/"}) {
    SCOPED_TRACE(name);
    // A new EPSV comes before each name, so the 553 is caused by the name and not by a missing
    // data connection.
    ASSERT_EQ(client->Command("EPSV").substr(0, 4), "229 ");
    EXPECT_EQ(client->Command(std::string("STOR ") + name).substr(0, 4), "553 ");
  }
  // The names that climb out of the root would land next to it, in the temporary folder.
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape.bin"));
}

TEST_F(FtpServerTest, PassiveStoreWritesIntoTheCurrentFolder) {
  std::string storedPath;
  uint64_t storedBytes = 0;
  unitsim::FtpServerOptions options;
  options.onStored = [&](const std::string& path, uint64_t bytes) {
    storedPath = path;
    storedBytes = bytes;
  };
  Start(options);
  auto client = LoggedOnClient();
  ASSERT_EQ(client->Command("CWD C:\\FIRMWARE").substr(0, 4), "250 ");
  std::string reply = client->Command("PASV");
  ASSERT_EQ(reply.substr(0, 4), "227 ");
  // PASV gives the address as four numbers and the port as a high and a low byte; e.g. 19,137 is
  // port 19 * 256 + 137 = 5001.
  unsigned h[4], p[2];
  ASSERT_EQ(
      sscanf(reply.c_str(), "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]),
      6);
  std::string shown =
      std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) + "." + std::to_string(h[3]);
  EXPECT_EQ(shown, address_);  // the bound address, not some other one
  int data = ConnectTo(address_, static_cast<uint16_t>(p[0] * 256 + p[1]));
  ASSERT_GE(data, 0);
  client->SendRaw("STOR Kestrel.bin\r\n");
  EXPECT_EQ(client->Reply().substr(0, 4), "150 ");
  // A CR LF and a bare LF both have to come through unchanged, so the stored file is compared byte
  // for byte with what was sent.
  std::string payload = "line one\r\nline two\n\0end";
  send(data, payload.data(), payload.size(), MSG_NOSIGNAL);
  // Closing the data connection ends the upload; only after that does 226 come on the control
  // connection.
  close(data);
  EXPECT_EQ(client->Reply(), "226 Transfer complete.");
  EXPECT_EQ(client->Command("SIZE Kestrel.bin"), "213 " + std::to_string(payload.size()));
  // SIZE resolves the name from the current folder. The file is in FIRMWARE, so the same name at
  // the drive root gets 550.
  EXPECT_EQ(client->Command("SIZE C:\\Kestrel.bin").substr(0, 4), "550 ");

  std::ifstream in(root_ / "FIRMWARE" / "Kestrel.bin", std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, payload);
  // onStored is called with the full path on disk and the byte count.
  EXPECT_EQ(storedPath, (root_ / "FIRMWARE" / "Kestrel.bin").string());
  EXPECT_EQ(storedBytes, payload.size());
}

TEST_F(FtpServerTest, RefuseUploadAnswers550) {
  unitsim::FtpServerOptions options;
  options.refuseUpload = true;
  Start(options);
  auto client = LoggedOnClient();
  ASSERT_EQ(client->Command("EPSV").substr(0, 4), "229 ");
  EXPECT_EQ(client->Command("STOR a.bin").substr(0, 4), "550 ");
  // The refused STOR leaves no file behind.
  EXPECT_FALSE(fs::exists(root_ / "a.bin"));
}

TEST_F(FtpServerTest, StopEndsIdleAndLoggedOnSessions) {
  Start();
  auto idle = std::make_unique<FtpClient>(address_, server_->Port());
  ASSERT_TRUE(idle->Connected());
  auto busy = LoggedOnClient();
  ASSERT_EQ(busy->Command("EPSV").substr(0, 4), "229 ");
  busy->SendRaw("STOR waiting.bin\r\n");  // the server now waits for a data connection
  EXPECT_EQ(busy->Reply().substr(0, 4), "150 ");

  // The clock starts just before Stop, so the bound covers ending both sessions, including the one
  // waiting on its data connection.
  auto started = std::chrono::steady_clock::now();
  server_->Stop();
  thread_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(busy->ClosedByServer());
  // Once Stop has returned, nothing listens on the port.
  EXPECT_EQ(ConnectTo(address_, server_->Port()), -1);
}

TEST_F(FtpServerTest, ActiveDataConnectionsGoOnlyBackToTheClientAboveThePrivilegedPorts) {
  // Anything else would let a client aim the unit at another service on this
  // machine (an FTP bounce) and learn which ports are open.
  Start();
  auto client = LoggedOnClient();
  // The unit's own address in PORT form, dots turned into commas, for the case aimed at its
  // control port: 24 * 256 + 20 = 6164.
  std::string unitCommas = address_;
  std::replace(unitCommas.begin(), unitCommas.end(), '.', ',');
  struct Case {
    std::string command;
    std::string reply;
  } cases[] = {
      {"PORT 127,0,0,1,4,0", "200 PORT command successful."},  // the client's address, port 1024
      {"PORT 127,0,0,1,255,255", "200 PORT command successful."},
      {"EPRT |1|127.0.0.1|1024|", "200 EPRT command successful."},
      {"PORT 127,0,0,1,3,255", "501 "},  // port 1023
      {"PORT 127,0,0,1,0,21", "501 "},
      {"EPRT |1|127.0.0.1|22|", "501 "},
      {"PORT 127,0,0,2,7,208", "501 "},  // another loopback address
      {"EPRT |1|127.0.0.2|2000|", "501 "},
      {"PORT " + unitCommas + ",24,20", "501 "},  // the unit's own control port
      {"EPRT |1|" + address_ + "|6164|", "501 "},
      {"PORT 192,168,1,2,7,208", "501 Only loopback addresses are accepted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Only as much of the reply as the case gives is compared: a bare code where the text is free,
    // the whole text where it is fixed.
    EXPECT_EQ(client->Command(c.command).substr(0, c.reply.size()), c.reply);
  }
  // A refused PORT leaves no data connection behind to be opened.
  auto fresh = LoggedOnClient();
  // A new session is used, so no PORT accepted in the cases above is still in force.
  EXPECT_EQ(fresh->Command("PORT 127,0,0,2,7,208").substr(0, 4), "501 ");
  EXPECT_EQ(fresh->Command("STOR x.bin"), "425 Use PORT or PASV first.");
  EXPECT_FALSE(fs::exists(root_ / "x.bin"));
}

// A fixed linear congruential generator seeded with 12345, so a given size always gives the same
// bytes. Each byte is bits 16 to 23 of the state.
std::string Payload(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return bytes;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void SendAllBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may have cut the upload short
    done += static_cast<size_t>(n);
  }
}

void ResetConnection(int fd) {
  // SO_LINGER on with a time of zero makes close send a reset instead of an orderly end, so the
  // server sees the upload broken off, not finished.
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(fd);
}

TEST_F(FtpServerTest, AnUploadReplacesTheOldFileOnlyWhenItCompletes) {
  // How an upload ends: the client closes normally, the client resets the data connection, or the
  // unit cuts it off after dropAfter bytes.
  enum class End { kWhole, kClientResets, kUnitDrops };
  struct Case {
    const char* what;
    End end;
    size_t bytes;
    // Passed on as dropUploadAfter. It is -1 in every case except the one where the unit drops
    // both connections.
    int64_t dropAfter;
    // Passed on as maxUploadBytes. It is 0 in the cases with no limit, where 200000 bytes go
    // through.
    uint64_t maxUploadBytes;
    const char* reply;  // "" when the unit closes without one
    bool replaced;
  } cases[] = {
      {"complete upload", End::kWhole, 200000, -1, 0, "226 ", true},
      {"empty upload", End::kWhole, 0, -1, 0, "226 ", true},
      {"client resets the data connection", End::kClientResets, 100000, -1, 0, "426 ", false},
      {"unit drops both connections", End::kUnitDrops, 100000, 30000, 0, "", false},
      {"upload of exactly the size limit", End::kWhole, 100000, -1, 100000, "226 ", true},
      {"upload over the size limit", End::kWhole, 100001, -1, 100000,
       "552 Upload larger than 100000 bytes; transfer aborted.", false},
      {"far over the size limit", End::kWhole, 3000000, -1, 1000, "552 ", false},
  };
  const std::string old = "old firmware, whole";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server with this case's options replaces the one from the case before.
    if (server_) {
      server_->Stop();
      thread_.join();
    }
    unitsim::FtpServerOptions options;
    options.dropUploadAfter = c.dropAfter;
    options.maxUploadBytes = c.maxUploadBytes;
    Start(options);
    const fs::path target = root_ / "FIRMWARE" / "kestrel.bin";
    { std::ofstream(target, std::ios::binary) << old; }
    auto client = LoggedOnClient();
    ASSERT_EQ(client->Command("CWD FIRMWARE").substr(0, 4), "250 ");
    const int data = client->OpenPassive();
    ASSERT_GE(data, 0);
    client->SendRaw("STOR kestrel.bin\r\n");
    ASSERT_EQ(client->Reply().substr(0, 4), "150 ");
    // The unit is ready for data; the old file must not have been touched.
    EXPECT_TRUE(ReadWhole(target) == old);
    const std::string payload = Payload(c.bytes);
    SendAllBytes(data, payload);
    if (c.end == End::kClientResets) {
      ResetConnection(data);
    } else {
      close(data);
    }
    // An empty expected reply gives an empty prefix, so any reply, or none at all, matches it.
    // E.g. "552 " checks only the code in the case where the text names the limit.
    EXPECT_EQ(client->Reply().substr(0, std::strlen(c.reply)), c.reply);
    // Compared whole, not printed: the payload is binary and long.
    EXPECT_TRUE(ReadWhole(target) == (c.replaced ? payload : old)) << ReadWhole(target).size() << " bytes";
    // Whatever the ending, the target is the only file left in the folder; no partial copy stays
    // next to it.
    EXPECT_EQ(FilesIn(root_ / "FIRMWARE"), std::vector<std::string>{"kestrel.bin"}) << "nothing left behind";
  }
}

TEST_F(FtpServerTest, ASilentSessionIsClosedAfterTheIdleTimeOut) {
  unitsim::FtpServerOptions options;
  options.idleTimeoutMs = 300;
  Start(options);
  auto client = LoggedOnClient();
  const auto answered = std::chrono::steady_clock::now();
  // The session is told why before it is closed. The time counts from the log-on reply, the last
  // thing the client heard.
  EXPECT_EQ(client->Reply(), "421 Idle time-out: closing the session.");
  EXPECT_GE(std::chrono::steady_clock::now() - answered, std::chrono::milliseconds(300));
  EXPECT_TRUE(client->ClosedByServer());
}

TEST_F(FtpServerTest, ANewClientTakesThePlaceOfTheLongestIdleSessionButNotOfABusyOne) {
  unitsim::FtpServerOptions options;
  // With two places, the third log-on needs one of them.
  options.maxSessions = 2;
  Start(options);
  auto first = LoggedOnClient();
  auto second = LoggedOnClient();
  // Both sessions wait for a command: the first has waited longer and goes.
  auto third = LoggedOnClient();
  // The first session had been idle the longest, so its session is the one closed.
  EXPECT_EQ(first->Reply(), "421 Session closed to make room for a new client.");
  EXPECT_TRUE(first->ClosedByServer());

  // Now both sessions are in the middle of an upload: nobody gives way.
  int data[2];
  FtpClient* busy[2] = {second.get(), third.get()};
  for (int i = 0; i < 2; ++i) {
    data[i] = busy[i]->OpenPassive();
    ASSERT_GE(data[i], 0);
    busy[i]->SendRaw("STOR busy" + std::to_string(i) + ".bin\r\n");
    ASSERT_EQ(busy[i]->Reply().substr(0, 4), "150 ");
  }
  // With both places busy in an upload, the newcomer itself is turned away and neither session is
  // closed.
  FtpClient fourth(address_, server_->Port());
  ASSERT_TRUE(fourth.Connected());
  EXPECT_EQ(fourth.Reply(), "421 Too many sessions; try again later.");
  EXPECT_TRUE(fourth.ClosedByServer());
  // The busy sessions finish undisturbed.
  for (int i = 0; i < 2; ++i) {
    SendAllBytes(data[i], "firmware");
    close(data[i]);
    // Each busy session still finishes its upload, and the file holds what was sent.
    EXPECT_EQ(busy[i]->Reply(), "226 Transfer complete.");
    EXPECT_EQ(ReadWhole(root_ / ("busy" + std::to_string(i) + ".bin")), "firmware");
  }
}

TEST_F(FtpServerTest, BareConnectionsGiveWayBeforeALoggedOnSession) {
  unitsim::FtpServerOptions options;
  options.maxSessions = 2;
  Start(options);
  auto loggedOn = LoggedOnClient();
  FtpClient bare(address_, server_->Port());
  ASSERT_EQ(bare.Reply().substr(0, 4), "220 ");
  // Full: the newcomer takes the bare connection's place, though the
  // logged-on session has waited longer.
  FtpClient newcomer(address_, server_->Port());
  EXPECT_EQ(newcomer.Reply().substr(0, 4), "220 ");
  EXPECT_EQ(bare.Reply(), "421 Session closed to make room for a new client.");
  // The logged-on session is untouched and still answers.
  EXPECT_EQ(loggedOn->Command("NOOP"), "200 NOOP ok.");
}

TEST_F(FtpServerTest, OneAddressHoldsOnlyPartOfTheSessions) {
  Start();  // 8 sessions, 4 of them for one address
  // This client comes from a second address, so its session counts against another address's
  // share.
  const std::string elsewhere = TestAddress();
  FtpClient other(address_, server_->Port(), elsewhere);
  ASSERT_EQ(other.Reply().substr(0, 4), "220 ");
  ASSERT_TRUE(other.LogOn());
  std::vector<std::unique_ptr<FtpClient>> many;
  // This many sessions from one address is more than its share, so each one past the share pushes
  // out an earlier session from the same address and never the other client.
  for (size_t i = 0; i < unitsim::kDefaultMaxFtpSessions; ++i) {
    many.push_back(LoggedOnClient());
    if (HasFatalFailure()) return;
  }
  // The address's fifth session took the place of its own first one.
  EXPECT_EQ(many.front()->Reply(), "421 Session closed to make room for a new client.");
  EXPECT_EQ(other.Command("NOOP"), "200 NOOP ok.");
}

// Uploads that trickle a byte now and then, each just inside the idle
// time-out, are ended, so they cannot keep every session busy for good.
TEST_F(FtpServerTest, AnUploadBelowTheMinimumRateIsEnded) {
  unitsim::FtpServerOptions options;
  options.maxSessions = 2;
  options.idleTimeoutMs = 600;
  Start(options);
  // The flag lets the test thread end the tricklers once both uploads have been refused.
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<FtpClient>> uploaders;
  std::vector<std::thread> tricklers;
  for (int i = 0; i < 2; ++i) {
    uploaders.push_back(LoggedOnClient());
    const int data = uploaders.back()->OpenPassive();
    ASSERT_GE(data, 0);
    uploaders.back()->SendRaw("STOR slow" + std::to_string(i) + ".bin\r\n");
    ASSERT_EQ(uploaders.back()->Reply().substr(0, 4), "150 ");
    // A byte every 200 ms: never silent for the idle time-out, and far
    // below the minimum rate.
    tricklers.emplace_back([data, &stop] {
      for (int k = 0; k < 100 && !stop.load(); ++k) {
        if (send(data, "x", 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      close(data);
    });
  }
  // Both uploads are ended for their rate while they still send, since no gap between bytes comes
  // near the 600 ms idle time-out.
  for (auto& uploader : uploaders) EXPECT_EQ(uploader->Reply(), "426 Upload too slow; transfer aborted.");
  stop = true;
  for (std::thread& t : tricklers) t.join();
  // Room again for a new client, and nothing of the uploads is left.
  auto next = LoggedOnClient();
  EXPECT_EQ(next->Command("NOOP"), "200 NOOP ok.");
  // Ended uploads leave no file behind.
  EXPECT_FALSE(fs::exists(root_ / "slow0.bin"));
  EXPECT_FALSE(fs::exists(root_ / "slow1.bin"));
}

// The command reading on its own, without sockets.

std::vector<std::string> ReadAll(unitsim::FtpLineReader& reader, const std::string& bytes, size_t piece) {
  // Feeds the bytes in pieces of `piece` (the last may be shorter) and after each piece takes
  // every line the reader has ready. kNeedMore ends the round. kTooLong is recorded as a marker,
  // so a test can see where a long line was dropped.
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    reader.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    std::string line;
    for (;;) {
      const auto r = reader.Next(&line);
      if (r == unitsim::FtpLineReader::Result::kNeedMore) break;
      lines.push_back(r == unitsim::FtpLineReader::Result::kTooLong ? "<too long>" : line);
    }
  }
  return lines;
}

TEST(FtpLineReaderTest, LinesComeOutTheSameWhateverThePieces) {
  // A bare LF ends a line like CR LF, and only the CR right before the LF is removed: "NOOP\r\r\n"
  // gives "NOOP\r", and "PASS\n\r\n" gives "PASS" and then an empty line.
  const std::string bytes = "USER a\r\nPASS\n\r\nNOOP\r\r\nPWD";
  const std::vector<std::string> expected = {"USER a", "PASS", "", "NOOP\r"};
  // Pieces of one byte split every CR LF across two Feed calls; pieces of 100 bytes give the
  // reader everything at once.
  for (size_t piece : {1, 2, 3, 7, 100}) {
    unitsim::FtpLineReader reader;
    EXPECT_EQ(ReadAll(reader, bytes, piece), expected) << "pieces of " << piece;
    // The unfinished "PWD" waits for its line feed.
    EXPECT_EQ(ReadAll(reader, "\n", 1), std::vector<std::string>{"PWD"});
  }
}

TEST(FtpLineReaderTest, ALineOverTheLimitIsDroppedWholeAndTheNextReadsClean) {
  struct Case {
    size_t length;
    bool kept;
  };
  // A line of exactly kMaxFtpLine bytes, not counting its LF, is kept; one byte more drops it.
  for (const Case& c : {Case{unitsim::kMaxFtpLine - 1, true}, Case{unitsim::kMaxFtpLine, true},
                        Case{unitsim::kMaxFtpLine + 1, false}, Case{5 * unitsim::kMaxFtpLine, false}}) {
    unitsim::FtpLineReader reader;
    const std::string line(c.length, 'A');
    // Pieces of 100 bytes make a long line arrive over many Feed calls, so the reader has to keep
    // dropping bytes until the line's LF.
    const auto lines = ReadAll(reader, line + "\nNOOP\n", 100);
    ASSERT_EQ(lines.size(), 2u) << c.length;
    EXPECT_EQ(lines[0], c.kept ? line : "<too long>") << c.length;
    EXPECT_EQ(lines[1], "NOOP");
  }
}

TEST(FtpCommandsTest, PortAndEprtArguments) {
  uint32_t host = 0;
  uint16_t port = 0;
  EXPECT_TRUE(unitsim::ParsePortArgument("127,0,0,9,4,1", &host, &port));
  // 127,0,0,9 packs to 0x7F000009 in host order, and 4,1 is port 4 * 256 + 1 = 1025.
  EXPECT_EQ(host, 0x7F000009u);
  EXPECT_EQ(port, 1025);
  // Each of these is refused: empty, port 0, too few or too many numbers, a number over 255, a
  // negative number, a space, a leading zero.
  for (const char* bad : {"", "127,0,0,9,0,0", "127,0,0,9,4", "127,0,0,9,4,1,1", "127,0,0,256,4,1", "127,0,0,9,4,-1",
                          "127,0,0,9,4, 1", "0127,0,0,9,4,1"})
    EXPECT_FALSE(unitsim::ParsePortArgument(bad, &host, &port)) << bad;

  EXPECT_EQ(unitsim::ParseEprtArgument("|1|127.0.0.9|2121|", &host, &port), unitsim::EprtParse::kOk);
  EXPECT_EQ(host, 0x7F000009u);
  EXPECT_EQ(port, 2121);
  // The character the argument starts with is the delimiter, here '!'. Protocol 2 gets its own
  // result, apart from a bad argument.
  EXPECT_EQ(unitsim::ParseEprtArgument("!2!::1!2121!", &host, &port), unitsim::EprtParse::kUnsupportedProtocol);
  // Refused: ports 0 and 65536, a missing last delimiter, spaces as delimiters, and a host name in
  // place of an address.
  for (const char* bad :
       {"", "|", "|1|127.0.0.9|0|", "|1|127.0.0.9|65536|", "|1|127.0.0.9|21", " 1 127.0.0.9 21 ", "|1|localhost|21|"})
    EXPECT_EQ(unitsim::ParseEprtArgument(bad, &host, &port), unitsim::EprtParse::kBad) << bad;
}

TEST(FtpCommandsTest, PathsResolveBelowTheRootOnly) {
  const std::vector<std::string> cwd = {"fw"};
  std::vector<std::string> parts;
  // Backslashes separate parts like slashes and "." is dropped. A relative path starts from cwd.
  ASSERT_TRUE(unitsim::ResolveFtpPath(cwd, "new\\.\\x.bin", &parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"fw", "new", "x.bin"}));
  // A drive letter alone, in either case, is the root, and a path after it starts there, not at
  // cwd.
  ASSERT_TRUE(unitsim::ResolveFtpPath(cwd, "C:", &parts));
  EXPECT_TRUE(parts.empty());
  ASSERT_TRUE(unitsim::ResolveFtpPath(cwd, "c:\\a\\..\\b", &parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"b"}));
  // Climbing above the root fails instead of stopping at the root, and a name with a NUL in it
  // fails too.
  EXPECT_FALSE(unitsim::ResolveFtpPath(cwd, "../..", &parts));
  EXPECT_FALSE(unitsim::ResolveFtpPath(cwd, std::string("a\0b", 3), &parts));
  // The verb is upper-cased. The argument is everything after the first space, so a second space
  // stays at its front.
  EXPECT_EQ(unitsim::ParseFtpCommand("stor  a b").verb, "STOR");
  EXPECT_EQ(unitsim::ParseFtpCommand("stor  a b").argument, " a b");
}

}  // namespace
