// The FTP client against two servers: the unit simulator's own, run in this
// process, and an FTP server we did not write (pyftpdlib), so the two halves
// cannot agree on a mistake.

#include "tests/support/PyFtpd.h"
#include "platform/FtpConnection.h"
#include "tests/support/FifoGuard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "unitsim/FtpServer.h"

namespace fs = std::filesystem;
using corvane::FtpConnection;
using corvane::InternetSession;
using corvane::testing::FinishesOnItsOwn;
using corvane::testing::FreePort;
using corvane::testing::HavePyFtpd;
using corvane::testing::PortAccepts;
using corvane::testing::PyFtpd;

namespace {

// Each server gets an address of its own, so tests can run side by side.
std::string TestAddress() {
  static std::atomic<int> counter{0};
  int pid = static_cast<int>(getpid());
  int n = counter++;
  return "127." + std::to_string(60 + n % 40) + "." + std::to_string(1 + (pid / 250) % 250) + "." +
         std::to_string(1 + pid % 250);
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ftptest-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::vector<char> MakeContent(size_t size, unsigned seed) {
  // Every byte value, CR and LF included, so a text-mode transfer would show.
  std::vector<char> data(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>(x >> 16);
  }
  return data;
}

void WriteFile(const std::string& path, const std::vector<char>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The simulator's FTP server on a thread of this process, recording the
// command lines it receives.
class InProcessServer {
 public:
  explicit InProcessServer(unitsim::FtpServerOptions options = {}) {
    address_ = TestAddress();
    options.address = address_;
    options.port = 0;
    options.rootDir = root_.Path();
    if (!options.checkLogin)
      options.checkLogin = [](const std::string& u, const std::string& p) { return u == "unit" && p == "secret"; };
    options.onCommand = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(line);
    };
    options.onStored = [this](const std::string&, uint64_t) { ++stored_; };
    server_ = std::make_unique<unitsim::FtpServer>(std::move(options));
    listening_ = server_->Listen();
    if (listening_) thread_ = std::thread([this] { server_->Run(); });
  }
  ~InProcessServer() {
    server_->Stop();
    if (thread_.joinable()) thread_.join();
  }
  bool Listening() const { return listening_; }
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return server_->Port(); }
  const std::string& Root() const { return root_.Path(); }
  int Stored() const { return stored_; }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  int CountVerb(const std::string& verb) {
    auto all = Commands();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& c) {
      return c.compare(0, verb.size() + 1, verb + " ") == 0 || c == verb;
    }));
  }

 private:
  TempDir root_;
  std::string address_;
  std::unique_ptr<unitsim::FtpServer> server_;
  std::thread thread_;
  bool listening_ = false;
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::atomic<int> stored_{0};
};

class FtpConnectionTest : public ::testing::Test {
 protected:
  std::unique_ptr<FtpConnection> LogOn(const std::string& address, uint16_t port, const std::string& user = "unit",
                                       const std::string& password = "secret", bool passive = false) {
    return session_.OpenFtpConnection(address, user, password, port, passive, &error_);
  }
  InternetSession session_;
  std::string error_;
  TempDir local_;
};

TEST_F(FtpConnectionTest, LogsOnWithUserAndPassword) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  EXPECT_EQ(error_, "");
  EXPECT_EQ(ftp->Server(), server.Address());
  auto commands = server.Commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0], "USER unit");
  EXPECT_EQ(commands[1], "PASS secret");
}

TEST_F(FtpConnectionTest, CredentialsWithUrlCharactersAreSentAsTheyAre) {
  std::string seenUser, seenPassword;
  unitsim::FtpServerOptions options;
  options.checkLogin = [&](const std::string& u, const std::string& p) {
    seenUser = u;
    seenPassword = p;
    return true;
  };
  InProcessServer server(options);
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port(), "a:b@c/d", "p@ss:w/rd%20");
  ASSERT_NE(ftp, nullptr) << error_;
  EXPECT_EQ(seenUser, "a:b@c/d");
  EXPECT_EQ(seenPassword, "p@ss:w/rd%20");
}

TEST_F(FtpConnectionTest, LineEndsInCredentialsAreRefusedBeforeConnecting) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  EXPECT_EQ(LogOn(server.Address(), server.Port(), "unit\r\nDELE x", "secret"), nullptr);
  EXPECT_FALSE(error_.empty());
  EXPECT_EQ(LogOn(server.Address(), server.Port(), "unit", "secret\nSITE x"), nullptr);
  EXPECT_TRUE(server.Commands().empty());
}

TEST_F(FtpConnectionTest, RefusedLogOnGivesTheServersReply) {
  struct Case {
    const char* name;
    bool refuseAll;
    const char* password;
  } cases[] = {{"wrong password", false, "wrong"}, {"unit refuses every log-on", true, "secret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unitsim::FtpServerOptions options;
    options.refuseLogin = c.refuseAll;
    InProcessServer server(options);
    ASSERT_TRUE(server.Listening());
    EXPECT_EQ(LogOn(server.Address(), server.Port(), "unit", c.password), nullptr);
    EXPECT_EQ(error_, "530 Login incorrect.");
  }
}

// A peer that plays a fixed conversation: after each line received it sends
// the next scripted reply.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<std::string> replies) : address_(TestAddress()) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(listenFd_, 1) == 0 &&
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
      port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this, replies] {
      int fd = accept(listenFd_, nullptr, nullptr);
      if (fd < 0) return;
      std::string pending;
      for (size_t i = 0; i < replies.size(); ++i) {
        if (i > 0) {  // wait for the client's next line
          char c;
          while (recv(fd, &c, 1, 0) == 1 && c != '\n') {
          }
        }
        send(fd, replies[i].data(), replies[i].size(), MSG_NOSIGNAL);
      }
      char c;
      while (recv(fd, &c, 1, 0) == 1) {
      }
      close(fd);
    });
  }
  ~ScriptedPeer() {
    shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    close(listenFd_);
  }
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }

 private:
  std::string address_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(FtpConnectionTest, MultiLineRefusalKeepsItsLines) {
  ScriptedPeer peer({"220 ready\r\n", "331 password please\r\n", "530-Too many users.\r\n530 Try again later.\r\n"});
  ASSERT_NE(peer.Port(), 0);
  EXPECT_EQ(LogOn(peer.Address(), peer.Port()), nullptr);
  EXPECT_EQ(error_, "530-Too many users.\r\n530 Try again later.");
}

TEST_F(FtpConnectionTest, LongRefusalIsCutTo1024Characters) {
  ScriptedPeer peer({"220 ready\r\n", "331 password please\r\n", "530 " + std::string(3000, 'x') + "\r\n"});
  ASSERT_NE(peer.Port(), 0);
  EXPECT_EQ(LogOn(peer.Address(), peer.Port()), nullptr);
  EXPECT_EQ(error_.size(), 1024u);
  EXPECT_EQ(error_.substr(0, 5), "530 x");
}

TEST_F(FtpConnectionTest, EndlessMultiLineRefusalKeepsOnlyItsStart) {
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "530-Line " + std::to_string(i) + "\r\n";
  ScriptedPeer peer({"220 ready\r\n", "331 password please\r\n", lines + "530 Go away.\r\n"});
  ASSERT_NE(peer.Port(), 0);
  EXPECT_EQ(LogOn(peer.Address(), peer.Port()), nullptr);
  EXPECT_LE(error_.size(), 1024u);
  EXPECT_EQ(error_.substr(0, 20), "530-Line 0\r\n530-Line");
}

TEST_F(FtpConnectionTest, NothingListeningGivesLibcurlsText) {
  std::string address = TestAddress();
  uint16_t port = FreePort(address);
  ASSERT_NE(port, 0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(LogOn(address, port), nullptr);
  EXPECT_FALSE(error_.empty());
  EXPECT_LE(error_.size(), 1024u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(FtpConnectionTest, BinaryUploadsArriveByteForByteOnOneLogOn) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  auto small = MakeContent(3 * 1024 + 17, 1);
  auto large = MakeContent(5 * 1024 * 1024, 2);
  WriteFile(local_.Path() + "/small.bin", small);
  WriteFile(local_.Path() + "/large.bin", large);

  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/small.bin", "kestrel.bin")) << ftp->LastError();
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/large.bin", "Ostragon.EXE")) << ftp->LastError();

  EXPECT_EQ(ReadFile(server.Root() + "/kestrel.bin"), small);
  EXPECT_EQ(ReadFile(server.Root() + "/Ostragon.EXE"), large);
  EXPECT_EQ(server.Stored(), 2);
  // The session opened at log-on carried both uploads.
  EXPECT_EQ(server.CountVerb("USER"), 1);
  EXPECT_EQ(server.CountVerb("PASS"), 1);
  EXPECT_GE(server.CountVerb("TYPE"), 1);
  for (const auto& c : server.Commands()) {
    if (c.rfind("TYPE", 0) == 0) {
      EXPECT_EQ(c, "TYPE I");
    }
  }
}

TEST_F(FtpConnectionTest, TextUploadAsksForTypeA) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  WriteFile(local_.Path() + "/list.cvi", {'a', '\r', '\n'});
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/list.cvi", "list.cvi", /*binary=*/false)) << ftp->LastError();
  EXPECT_EQ(server.CountVerb("TYPE"), 1);
  auto commands = server.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "TYPE A"), commands.end());
}

TEST_F(FtpConnectionTest, UploadReplacesAnExistingFile) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  WriteFile(server.Root() + "/kestrel.bin", MakeContent(100000, 9));
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  auto data = MakeContent(10, 3);
  WriteFile(local_.Path() + "/k.bin", data);
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/k.bin", "kestrel.bin")) << ftp->LastError();
  EXPECT_EQ(ReadFile(server.Root() + "/kestrel.bin"), data);
}

TEST_F(FtpConnectionTest, EmptyFileAndOddNamesUpload) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  WriteFile(local_.Path() + "/empty", {});
  for (const char* name : {"empty.bin", "with space.bin", "per%20cent#1?.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ftp->PutFile(local_.Path() + "/empty", name)) << ftp->LastError();
    EXPECT_TRUE(fs::exists(server.Root() + "/" + name));
  }
}

TEST_F(FtpConnectionTest, UploadsLandInTheDirectorySet) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  fs::create_directory(server.Root() + "/SUB");
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  auto data = MakeContent(2048, 4);
  WriteFile(local_.Path() + "/f.bin", data);

  ASSERT_TRUE(ftp->SetCurrentDirectory("C:\\SUB"));
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/f.bin", "in-sub.bin")) << ftp->LastError();
  ASSERT_TRUE(ftp->SetCurrentDirectory("C:\\"));
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/f.bin", "in-root.bin")) << ftp->LastError();

  EXPECT_EQ(ReadFile(server.Root() + "/SUB/in-sub.bin"), data);
  EXPECT_EQ(ReadFile(server.Root() + "/in-root.bin"), data);
  EXPECT_FALSE(fs::exists(server.Root() + "/in-sub.bin"));
  EXPECT_EQ(server.CountVerb("USER"), 1);
}

TEST_F(FtpConnectionTest, RefusedDirectoryChangeFailsAndUploadsStayWhereTheyWere) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  EXPECT_FALSE(ftp->SetCurrentDirectory("C:\\NOWHERE"));
  EXPECT_EQ(ftp->LastError().substr(0, 4), "550 ");
  WriteFile(local_.Path() + "/f.bin", MakeContent(10, 5));
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/f.bin", "f.bin")) << ftp->LastError();
  EXPECT_TRUE(fs::exists(server.Root() + "/f.bin"));
}

TEST_F(FtpConnectionTest, DirectoryWithALineEndIsNeverSent) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  EXPECT_FALSE(ftp->SetCurrentDirectory("C:\\\r\nDELE kestrel.bin"));
  EXPECT_FALSE(ftp->LastError().empty());
  for (const auto& c : server.Commands()) EXPECT_EQ(c.find("DELE"), std::string::npos) << c;
}

TEST_F(FtpConnectionTest, FailedUploadsReportWhy) {
  unitsim::FtpServerOptions options;
  options.refuseUpload = true;
  InProcessServer server(options);
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  WriteFile(local_.Path() + "/f.bin", MakeContent(10, 6));

  EXPECT_FALSE(ftp->PutFile(local_.Path() + "/f.bin", "f.bin"));
  EXPECT_EQ(ftp->LastError(), "550 Permission denied.");

  EXPECT_FALSE(ftp->PutFile(local_.Path() + "/missing.bin", "m.bin"));
  EXPECT_NE(ftp->LastError().find("missing.bin"), std::string::npos);

  EXPECT_FALSE(ftp->PutFile(local_.Path(), "dir.bin"));  // a folder, as a blank list entry gives
  EXPECT_FALSE(ftp->PutFile(local_.Path() + "/f.bin", ""));
  EXPECT_EQ(server.Stored(), 0);
}

TEST_F(FtpConnectionTest, LocalFifoOrDeviceFailsAtOnceAndNothingIsStored) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  const std::string fifo = local_.Path() + "/fifo.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    bool stored = true;
    // Nobody ever writes to the FIFO: a client that opens it to stream it waits for ever.
    EXPECT_TRUE(FinishesOnItsOwn([&] { stored = ftp->PutFile(path, "f.bin"); }, {fifo}));
    EXPECT_FALSE(stored);
    EXPECT_EQ(ftp->LastError(), "Cannot open the local file " + path + ": not a regular file");
  }
  EXPECT_EQ(server.CountVerb("STOR"), 0);
  // The session is still good for a real file.
  WriteFile(local_.Path() + "/f.bin", MakeContent(100, 8));
  EXPECT_TRUE(ftp->PutFile(local_.Path() + "/f.bin", "f.bin")) << ftp->LastError();
  EXPECT_EQ(ReadFile(server.Root() + "/f.bin"), MakeContent(100, 8));
}

TEST_F(FtpConnectionTest, UnitDroppingMidUploadGivesFailureNotHang) {
  unitsim::FtpServerOptions options;
  options.dropUploadAfter = 256 * 1024;
  InProcessServer server(options);
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  WriteFile(local_.Path() + "/big.bin", MakeContent(5 * 1024 * 1024, 7));

  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ftp->PutFile(local_.Path() + "/big.bin", "big.bin"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_FALSE(ftp->LastError().empty());
  EXPECT_EQ(server.Stored(), 0);
}

TEST_F(FtpConnectionTest, ProgressReachesTheFileSize) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  const uint64_t size = 1024 * 1024;
  WriteFile(local_.Path() + "/f.bin", MakeContent(size, 8));
  uint64_t lastSent = 0, lastTotal = 0;
  bool monotonic = true;
  ftp->SetProgressCallback([&](uint64_t sent, uint64_t total) {
    if (sent < lastSent) monotonic = false;
    lastSent = sent;
    lastTotal = total;
  });
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/f.bin", "f.bin")) << ftp->LastError();
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(lastSent, size);
  EXPECT_EQ(lastTotal, size);
}

TEST_F(FtpConnectionTest, UsableFromAnotherThreadAndClosesWithQuit) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port());
  ASSERT_NE(ftp, nullptr) << error_;
  WriteFile(local_.Path() + "/f.bin", MakeContent(4096, 10));
  bool ok = false;
  std::thread worker([&] {
    ftp->SetCurrentDirectory("C:\\");
    ok = ftp->PutFile(local_.Path() + "/f.bin", "f.bin");
  });
  worker.join();
  EXPECT_TRUE(ok) << ftp->LastError();
  EXPECT_EQ(server.CountVerb("USER"), 1);

  ftp->Close();
  ftp->Close();
  EXPECT_FALSE(ftp->PutFile(local_.Path() + "/f.bin", "g.bin"));
  // QUIT is sent before the handle goes; the server records it on its thread.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.CountVerb("QUIT") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.CountVerb("QUIT"), 1);
}

TEST_F(FtpConnectionTest, PassiveModeWorksToo) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  auto ftp = LogOn(server.Address(), server.Port(), "unit", "secret", /*passive=*/true);
  ASSERT_NE(ftp, nullptr) << error_;
  auto data = MakeContent(70000, 11);
  WriteFile(local_.Path() + "/f.bin", data);
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/f.bin", "f.bin")) << ftp->LastError();
  EXPECT_EQ(ReadFile(server.Root() + "/f.bin"), data);
  EXPECT_GE(server.CountVerb("EPSV") + server.CountVerb("PASV"), 1);
}

// The same client against a server we did not write.
class FtpConnectionPyTest : public FtpConnectionTest {
 protected:
  void SetUp() override {
    if (!HavePyFtpd()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    server_ = std::make_unique<PyFtpd>();
    ASSERT_TRUE(server_->Ready()) << "pyftpdlib did not start";
  }
  std::unique_ptr<PyFtpd> server_;
};

TEST_F(FtpConnectionPyTest, LogOnAndRefusal) {
  EXPECT_NE(LogOn(server_->Address(), server_->Port()), nullptr) << error_;
  EXPECT_EQ(LogOn(server_->Address(), server_->Port(), "unit", "wrong"), nullptr);
  EXPECT_EQ(error_.substr(0, 4), "530 ");
}

TEST_F(FtpConnectionPyTest, BinaryUploadsArriveByteForByte) {
  auto ftp = LogOn(server_->Address(), server_->Port());
  ASSERT_NE(ftp, nullptr) << error_;
  auto small = MakeContent(4000, 12);
  auto large = MakeContent(5 * 1024 * 1024, 13);
  WriteFile(local_.Path() + "/small.bin", small);
  WriteFile(local_.Path() + "/large.bin", large);
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/small.bin", "small.bin")) << ftp->LastError();
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/large.bin", "large.bin")) << ftp->LastError();
  EXPECT_EQ(ReadFile(server_->Root() + "/small.bin"), small);
  EXPECT_EQ(ReadFile(server_->Root() + "/large.bin"), large);
}

TEST_F(FtpConnectionPyTest, DirectoryChange) {
  fs::create_directory(server_->Root() + "/sub");
  auto ftp = LogOn(server_->Address(), server_->Port());
  ASSERT_NE(ftp, nullptr) << error_;
  // This server has no drive letters: the change fails and the upload goes
  // on into the directory the server is in.
  EXPECT_FALSE(ftp->SetCurrentDirectory("C:\\"));
  WriteFile(local_.Path() + "/f.bin", MakeContent(100, 14));
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/f.bin", "top.bin")) << ftp->LastError();
  EXPECT_TRUE(fs::exists(server_->Root() + "/top.bin"));

  ASSERT_TRUE(ftp->SetCurrentDirectory("sub")) << ftp->LastError();
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/f.bin", "low.bin")) << ftp->LastError();
  EXPECT_TRUE(fs::exists(server_->Root() + "/sub/low.bin"));
}

}  // namespace
