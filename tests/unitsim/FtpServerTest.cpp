// The simulator's FTP server spoken to line by line, for the inputs a real
// client never sends.

#include "unitsim/FtpServer.h"
#include "unitsim/FtpCommands.h"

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
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string TestAddress() {
  static std::atomic<int> counter{0};
  int pid = static_cast<int>(getpid());
  int n = counter++;
  return "127." + std::to_string(110 + n % 40) + "." + std::to_string(1 + (pid / 250) % 250) + "." +
         std::to_string(1 + pid % 250);
}

int ConnectTo(const std::string& address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A bare control connection: send a line, read one whole reply.
class RawClient {
 public:
  RawClient(const std::string& address, uint16_t port) : fd_(ConnectTo(address, port)) {}
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }

  void SendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // The reply's lines joined with "\n"; empty when the server closed or kept
  // silent for 10 s.
  std::string Reply() {
    std::string reply, code;
    for (;;) {
      std::string line;
      if (!ReadLine(&line)) return reply;
      if (!reply.empty()) reply += "\n";
      reply += line;
      if (code.empty()) {
        if (line.size() < 4) return reply;
        code = line.substr(0, 3);
        if (line[3] != '-') return reply;
      } else if (line.size() >= 4 && line.compare(0, 3, code) == 0 && line[3] == ' ') {
        return reply;
      }
    }
  }

  std::string Command(const std::string& line) {
    SendRaw(line + "\r\n");
    return Reply();
  }

  // True when the server has closed the connection (read gives end of file
  // or a reset) within 10 s.
  bool ClosedByServer() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    char c;
    return recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  bool ReadLine(std::string* line) {
    for (;;) {
      size_t eol = buffer_.find("\r\n");
      if (eol != std::string::npos) {
        *line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 2);
        return true;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return false;
      char chunk[4096];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  int fd_;
  std::string buffer_;
};

class FtpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ftpserver-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "FIRMWARE");
  }
  void TearDown() override {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
    fs::remove_all(root_);
  }

  void Start(unitsim::FtpServerOptions options = {}) {
    address_ = TestAddress();
    options.address = address_;
    options.port = 0;
    options.rootDir = root_.string();
    options.checkLogin = [](const std::string& u, const std::string& p) { return u == "ajzskgt" && p == "voidpwd"; };
    server_ = std::make_unique<unitsim::FtpServer>(std::move(options));
    ASSERT_TRUE(server_->Listen());
    thread_ = std::thread([this] { server_->Run(); });
  }

  std::unique_ptr<RawClient> LoggedOnClient() {
    auto client = std::make_unique<RawClient>(address_, server_->Port());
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
  RawClient client(address_, server_->Port());
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.Reply().substr(0, 4), "220 ");
  EXPECT_EQ(client.Command("SYST"), "215 UNIX Type: L8");
  EXPECT_EQ(client.Command("FEAT").substr(0, 4), "211-");
  for (const char* command : {"PWD", "CWD C:\\", "TYPE I", "PASV", "PORT 127,0,0,1,4,1", "STOR x.bin"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(client.Command(command).substr(0, 4), "530 ");
  }
  EXPECT_EQ(client.Command("PASS voidpwd").substr(0, 4), "503 ");
  EXPECT_EQ(client.Command("USER ajzskgt").substr(0, 4), "331 ");
  EXPECT_EQ(client.Command("PASS wrong"), "530 Login incorrect.");
  EXPECT_EQ(client.Command("PWD").substr(0, 4), "530 ");
  EXPECT_EQ(client.Command("QUIT").substr(0, 4), "221 ");
  EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(FtpServerTest, RefuseLoginRefusesTheRightCredentials) {
  unitsim::FtpServerOptions options;
  options.refuseLogin = true;
  Start(options);
  RawClient client(address_, server_->Port());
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(client->Command(c.command).substr(0, 3), c.replyCode);
    EXPECT_EQ(client->Command("PWD"), std::string("257 \"") + c.pwdAfter + "\" is the current directory.");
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
    EXPECT_EQ(client->Command(c.command).substr(0, 3), c.replyCode);
  }
  EXPECT_EQ(client->Command(std::string(3000, 'X')), "500 line too long");
  EXPECT_EQ(client->Command("PWD"), "257 \"/\" is the current directory.");
}

TEST_F(FtpServerTest, StoreNeedsADataConnectionAndAFileNameInsideTheDrive) {
  Start();
  auto client = LoggedOnClient();
  EXPECT_EQ(client->Command("STOR a.bin").substr(0, 4), "425 ");
  for (const char* name : {"../escape.bin", "C:\\..\\escape.bin", "FIRMWARE", "NOWHERE\\a.bin", "/"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(client->Command("EPSV").substr(0, 4), "229 ");
    EXPECT_EQ(client->Command(std::string("STOR ") + name).substr(0, 4), "553 ");
  }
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
  unsigned h[4], p[2];
  ASSERT_EQ(sscanf(reply.c_str(), "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3], &p[0],
                   &p[1]),
            6);
  std::string shown = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) + "." +
                      std::to_string(h[3]);
  EXPECT_EQ(shown, address_);  // the bound address, not some other one
  int data = ConnectTo(address_, static_cast<uint16_t>(p[0] * 256 + p[1]));
  ASSERT_GE(data, 0);
  client->SendRaw("STOR Kestrel.bin\r\n");
  EXPECT_EQ(client->Reply().substr(0, 4), "150 ");
  std::string payload = "line one\r\nline two\n\0end";
  send(data, payload.data(), payload.size(), MSG_NOSIGNAL);
  close(data);
  EXPECT_EQ(client->Reply(), "226 Transfer complete.");
  EXPECT_EQ(client->Command("SIZE Kestrel.bin"), "213 " + std::to_string(payload.size()));
  EXPECT_EQ(client->Command("SIZE C:\\Kestrel.bin").substr(0, 4), "550 ");

  std::ifstream in(root_ / "FIRMWARE" / "Kestrel.bin", std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, payload);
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
  EXPECT_FALSE(fs::exists(root_ / "a.bin"));
}

TEST_F(FtpServerTest, StopEndsIdleAndLoggedOnSessions) {
  Start();
  auto idle = std::make_unique<RawClient>(address_, server_->Port());
  ASSERT_TRUE(idle->Connected());
  auto busy = LoggedOnClient();
  ASSERT_EQ(busy->Command("EPSV").substr(0, 4), "229 ");
  busy->SendRaw("STOR waiting.bin\r\n");  // the server now waits for a data connection
  EXPECT_EQ(busy->Reply().substr(0, 4), "150 ");

  auto started = std::chrono::steady_clock::now();
  server_->Stop();
  thread_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(busy->ClosedByServer());
  EXPECT_EQ(ConnectTo(address_, server_->Port()), -1);
}

// The command reading on its own, without sockets.

std::vector<std::string> ReadAll(unitsim::FtpLineReader& reader, const std::string& bytes, size_t piece) {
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
  const std::string bytes = "USER a\r\nPASS\n\r\nNOOP\r\r\nPWD";
  const std::vector<std::string> expected = {"USER a", "PASS", "", "NOOP\r"};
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
  for (const Case& c : {Case{unitsim::kMaxFtpLine - 1, true}, Case{unitsim::kMaxFtpLine, true},
                        Case{unitsim::kMaxFtpLine + 1, false}, Case{5 * unitsim::kMaxFtpLine, false}}) {
    unitsim::FtpLineReader reader;
    const std::string line(c.length, 'A');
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
  EXPECT_EQ(host, 0x7F000009u);
  EXPECT_EQ(port, 1025);
  for (const char* bad : {"", "127,0,0,9,0,0", "127,0,0,9,4", "127,0,0,9,4,1,1", "127,0,0,256,4,1",
                          "127,0,0,9,4,-1", "127,0,0,9,4, 1", "0127,0,0,9,4,1"})
    EXPECT_FALSE(unitsim::ParsePortArgument(bad, &host, &port)) << bad;

  EXPECT_EQ(unitsim::ParseEprtArgument("|1|127.0.0.9|2121|", &host, &port), unitsim::EprtParse::kOk);
  EXPECT_EQ(host, 0x7F000009u);
  EXPECT_EQ(port, 2121);
  EXPECT_EQ(unitsim::ParseEprtArgument("!2!::1!2121!", &host, &port), unitsim::EprtParse::kUnsupportedProtocol);
  for (const char* bad : {"", "|", "|1|127.0.0.9|0|", "|1|127.0.0.9|65536|", "|1|127.0.0.9|21", " 1 127.0.0.9 21 ",
                          "|1|localhost|21|"})
    EXPECT_EQ(unitsim::ParseEprtArgument(bad, &host, &port), unitsim::EprtParse::kBad) << bad;
}

TEST(FtpCommandsTest, PathsResolveBelowTheRootOnly) {
  const std::vector<std::string> cwd = {"fw"};
  std::vector<std::string> parts;
  ASSERT_TRUE(unitsim::ResolveFtpPath(cwd, "new\\.\\x.bin", &parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"fw", "new", "x.bin"}));
  ASSERT_TRUE(unitsim::ResolveFtpPath(cwd, "C:", &parts));
  EXPECT_TRUE(parts.empty());
  ASSERT_TRUE(unitsim::ResolveFtpPath(cwd, "c:\\a\\..\\b", &parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"b"}));
  EXPECT_FALSE(unitsim::ResolveFtpPath(cwd, "../..", &parts));
  EXPECT_FALSE(unitsim::ResolveFtpPath(cwd, std::string("a\0b", 3), &parts));
  EXPECT_EQ(unitsim::ParseFtpCommand("stor  a b").verb, "STOR");
  EXPECT_EQ(unitsim::ParseFtpCommand("stor  a b").argument, " a b");
}

}  // namespace
