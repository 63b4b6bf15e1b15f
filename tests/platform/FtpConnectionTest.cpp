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

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Cancel.h"
#include "platform/ThreadCheck.h"
#include "unitsim/FtpServer.h"

namespace fs = std::filesystem;
using corvane::CancelToken;
using corvane::FtpConnection;
using corvane::FtpFailure;
using corvane::InternetSession;
using corvane::testing::FinishesOnItsOwn;
using corvane::testing::FreePort;
using corvane::testing::HavePyFtpd;
using corvane::testing::PortAccepts;
using corvane::testing::PyFtpd;
using corvane::testing::TempDir;

namespace {

// Each server gets an address of its own, so tests can run side by side.
std::string TestAddress() {
  static std::atomic<int> counter{0};
  int pid = static_cast<int>(getpid());
  int n = counter++;
  return "127." + std::to_string(60 + n % 40) + "." + std::to_string(1 + (pid / 250) % 250) + "." +
         std::to_string(1 + pid % 250);
}

// The seed is scrambled once and then stepped as a linear congruential generator; each byte is the
// low eight bits of the state shifted right by 16. The same size and seed always give the same
// bytes, so a test can build the content again to compare, as the FIFO test does with
// MakeContent(100, 8).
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

// Opens the file for output, which truncates any existing file. Write failures are not reported to
// the caller.
void WriteFile(const std::string& path, const std::vector<char>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Reads the whole file in binary. A missing file gives an empty vector, the same as an empty file,
// so tests that need the difference also check fs::exists.
std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The simulator's FTP server on a thread of this process, recording the
// command lines it receives.
class InProcessServer {
 public:
  // The port is 0 so the server picks one; Port() reports it once Listen has run. Unless the
  // caller supplied a login check, only "unit" with "secret" is accepted.
  explicit InProcessServer(unitsim::FtpServerOptions options = {}) {
    address_ = TestAddress();
    options.address = address_;
    options.port = 0;
    options.rootDir = root_.Path();
    if (!options.checkLogin)
      options.checkLogin = [](const std::string& u, const std::string& p) { return u == "unit" && p == "secret"; };
    // The server calls this on its own thread, so each command line is appended under mutex_, and
    // Commands() copies the list under the same lock.
    options.onCommand = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(line);
    };
    // stored_ is atomic because the server thread increments it while the test thread reads it
    // without a lock.
    options.onStored = [this](const std::string&, uint64_t) { ++stored_; };
    server_ = std::make_unique<unitsim::FtpServer>(std::move(options));
    // Listen runs before the thread starts, so Port() is valid when the constructor returns. When
    // Listen fails no thread is started, Listening() is false, and the destructor's join is
    // skipped.
    listening_ = server_->Listen();
    if (listening_) thread_ = std::thread([this] { server_->Run(); });
  }
  // Stop comes before the join so that Run can return; members then go in reverse order, so root_
  // is removed only after the server and its thread are gone.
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
  // A command counts when it equals the verb or begins with the verb and a space. "TYPE I" counts
  // for "TYPE", but a command such as "USERX" would not count for "USER".
  int CountVerb(const std::string& verb) {
    auto all = Commands();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& c) {
      return c.compare(0, verb.size() + 1, verb + " ") == 0 || c == verb;
    }));
  }

 private:
  // Declared first so that it is destroyed last, after server_ has stopped writing into it.
  TempDir root_;
  std::string address_;
  std::unique_ptr<unitsim::FtpServer> server_;
  std::thread thread_;
  // Set only from the result of Listen in the constructor.
  bool listening_ = false;
  std::mutex mutex_;
  std::vector<std::string> commands_;
  // Counts the server's onStored callbacks.
  std::atomic<int> stored_{0};
};

class FtpConnectionTest : public ::testing::Test {
 protected:
  // The port comes after the password in OpenFtpConnection's arguments. passive defaults to false,
  // so log-ons use active transfers (EPRT) unless a test asks for passive.
  std::unique_ptr<FtpConnection> LogOn(const std::string& address, uint16_t port, const std::string& user = "unit",
                                       const std::string& password = "secret", bool passive = false) {
    return session_.OpenFtpConnection(address, user, password, port, passive, &error_);
  }
  // The usual log-on to a server of the test's own; null, and the test told
  // why, when it failed.
  std::unique_ptr<FtpConnection> LogOnTo(InProcessServer& server) {
    // ADD_FAILURE rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // that return void; callers ASSERT on the null result themselves.
    if (!server.Listening()) {
      ADD_FAILURE() << "the server does not listen";
      return nullptr;
    }
    auto ftp = LogOn(server.Address(), server.Port());
    if (!ftp) ADD_FAILURE() << "no log-on: " << error_;
    return ftp;
  }
  // One session for every log-on of a test; error_ holds the text of the last failed log-on, and
  // local_ is a temporary directory for the local files to upload.
  InternetSession session_;
  std::string error_;
  TempDir local_;
};

TEST_F(FtpConnectionTest, LogsOnWithUserAndPassword) {
  InProcessServer server;
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
  EXPECT_EQ(error_, "");
  EXPECT_EQ(ftp->Server(), server.Address());
}

// The whole command exchange of each call, as the server recorded it. The
// address and port in PORT and EPRT change from run to run and are left out.
struct Conversation {
  const char* name;
  bool passive;
  // Runs on the logged-on connection; its second argument is a 5000-byte local file.
  std::function<void(FtpConnection&, const std::string& localFile)> calls;
  std::vector<std::string> commands;
};

// Lets gtest show a parameter by its name in failure messages.
void PrintTo(const Conversation& c, std::ostream* out) { *out << c.name; }

class ConversationTest : public FtpConnectionTest, public ::testing::WithParamInterface<Conversation> {};

// SUB is created before the log-on so a directory change to it can succeed.
TEST_P(ConversationTest, IsTheWholeExchange) {
  const Conversation& c = GetParam();
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  fs::create_directory(server.Root() + "/SUB");
  const std::string local = local_.Path() + "/f.bin";
  WriteFile(local, MakeContent(5000, 19));
  auto ftp = LogOn(server.Address(), server.Port(), "unit", "secret", c.passive);
  ASSERT_NE(ftp, nullptr) << error_;
  c.calls(*ftp, local);
  std::vector<std::string> seen;
  for (const std::string& line : server.Commands()) {
    const bool addressInIt = line.rfind("PORT ", 0) == 0 || line.rfind("EPRT ", 0) == 0;
    seen.push_back(addressInIt ? line.substr(0, 4) : line);
  }
  EXPECT_EQ(seen, c.commands);
}

// Each row's name becomes the suffix of the test name, so the names must contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ftp, ConversationTest,
    ::testing::Values(
        Conversation{
            "LogOnOnly", false, [](FtpConnection&, const std::string&) {}, {"USER unit", "PASS secret", "PWD"}},
        Conversation{
            "BinaryUploadsOnOneLogOn",
            false,
            [](FtpConnection& f, const std::string& local) {
              EXPECT_TRUE(f.PutFile(local, "kestrel.bin")) << f.LastError();
              EXPECT_TRUE(f.PutFile(local, "Ostragon.EXE")) << f.LastError();
            },
            {"USER unit", "PASS secret", "PWD", "EPRT", "TYPE I", "STOR kestrel.bin", "EPRT", "STOR Ostragon.EXE"}},
        Conversation{"TextUpload",
                     false,
                     [](FtpConnection& f, const std::string& local) {
                       // A text upload asks for TYPE A instead of TYPE I.
                       EXPECT_TRUE(f.PutFile(local, "list.cvi", /*binary=*/false)) << f.LastError();
                     },
                     {"USER unit", "PASS secret", "PWD", "EPRT", "TYPE A", "STOR list.cvi"}},
        Conversation{
            "DirectoryThenUpload",
            false,
            [](FtpConnection& f, const std::string& local) {
              // The expected exchange shows the change sent once as given, then a PWD, then a CWD
              // to "/SUB", before the upload.
              EXPECT_TRUE(f.SetCurrentDirectory("C:\\SUB")) << f.LastError();
              EXPECT_TRUE(f.PutFile(local, "in-sub.bin")) << f.LastError();
            },
            {"USER unit", "PASS secret", "PWD", "CWD C:\\SUB", "PWD", "CWD /SUB", "EPRT", "TYPE I", "STOR in-sub.bin"}},
        Conversation{
            "PassiveUpload",
            true,
            [](FtpConnection& f, const std::string& local) { EXPECT_TRUE(f.PutFile(local, "f.bin")) << f.LastError(); },
            {"USER unit", "PASS secret", "PWD", "EPSV", "TYPE I", "STOR f.bin"}}),
    [](const ::testing::TestParamInfo<Conversation>& row) { return std::string(row.param.name); });

// The login check records what the server received; "%20" must arrive as three characters, not
// percent-decoded to a space.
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

// A CR or LF in the user name or password makes the log-on fail; since the server recorded no
// command at all, not even USER was sent for either attempt.
TEST_F(FtpConnectionTest, LineEndsInCredentialsAreRefusedBeforeConnecting) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  EXPECT_EQ(LogOn(server.Address(), server.Port(), "unit\r\nDELE x", "secret"), nullptr);
  EXPECT_FALSE(error_.empty());
  EXPECT_EQ(LogOn(server.Address(), server.Port(), "unit", "secret\nSITE x"), nullptr);
  EXPECT_TRUE(server.Commands().empty());
}

// In both cases the server's 530 reply becomes error_ as the server sent it, without its line end.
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

// An FTP server that plays a fixed conversation: after each line received it
// sends the next scripted reply.
class ScriptedFtpServer {
 public:
  // The address comes from TestAddress and the port from the kernel. port_ stays 0 when socket,
  // bind, listen or getsockname fails, which tests check through Port(). The thread accepts one
  // connection and sends the first reply at once as the greeting; before each later reply it reads
  // one whole line from the client, byte by byte up to LF. After the last reply it drains input
  // until the client closes.
  explicit ScriptedFtpServer(std::vector<std::string> replies) : address_(TestAddress()) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(listenFd_, 1) == 0 &&
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
      port_ = ntohs(sa.sin_port);
    // replies is captured by value, so the thread owns its copy.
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
  // The shutdown of the listening socket lets a thread still waiting in accept return, so the join
  // cannot wait on a client that never came.
  ~ScriptedFtpServer() {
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

// 3000 continuation lines of the form "530-Line N" and a final "530 Go away." line: many times
// longer than 1024 characters, so only the reply's start can be shown.
std::string EndlessMultiLineRefusal() {
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "530-Line " + std::to_string(i) + "\r\n";
  return lines + "530 Go away.\r\n";
}

// A refusal of the password as the user is shown it: whole, or cut to 1024 characters.
struct Refusal {
  const char* name;
  std::string reply;
  std::string shownStart;
  // When non-zero, the exact length error_ must have.
  size_t shownSize;  // 0: any size up to 1024
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class RefusalTest : public FtpConnectionTest, public ::testing::WithParamInterface<Refusal> {};

// The script answers the greeting, USER and PASS in turn; the third reply is the refusal under
// test.
TEST_P(RefusalTest, IsShownFromItsStart) {
  const Refusal& r = GetParam();
  ScriptedFtpServer peer({"220 ready\r\n", "331 password please\r\n", r.reply});
  ASSERT_NE(peer.Port(), 0);
  EXPECT_EQ(LogOn(peer.Address(), peer.Port()), nullptr);
  EXPECT_EQ(error_.substr(0, r.shownStart.size()), r.shownStart);
  // For the multi-line row, "530-Too many users.\r\n" is 21 characters and "530 Try again later."
  // is 20, so 41: the inner CRLF is kept, the final one dropped. For the long row, 4 + 1020 =
  // 1024.
  if (r.shownSize != 0) {
    EXPECT_EQ(error_.size(), r.shownSize);
  } else {
    EXPECT_LE(error_.size(), 1024u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Password, RefusalTest,
    ::testing::Values(Refusal{"MultiLineKeepsItsLines", "530-Too many users.\r\n530 Try again later.\r\n",
                              "530-Too many users.\r\n530 Try again later.", 41},
                      Refusal{"LongIsCutTo1024Characters", "530 " + std::string(3000, 'x') + "\r\n",
                              "530 " + std::string(1020, 'x'), 1024},
                      Refusal{"EndlessMultiLineKeepsOnlyItsStart", EndlessMultiLineRefusal(), "530-Line 0\r\n530-Line",
                              0}),
    [](const ::testing::TestParamInfo<Refusal>& row) { return std::string(row.param.name); });

// Only a quick failure with a non-empty message of at most 1024 characters is checked, not its
// wording.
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

// A small odd-sized file and a 5 MiB one are uploaded over the same connection and then compared
// byte for byte with what the server wrote.
TEST_F(FtpConnectionTest, BinaryUploadsArriveByteForByteOnOneLogOn) {
  InProcessServer server;
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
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
  // Every TYPE command must ask for binary; one TYPE A would let line ends be changed in transit.
  for (const auto& c : server.Commands()) {
    if (c.rfind("TYPE", 0) == 0) {
      EXPECT_EQ(c, "TYPE I");
    }
  }
}

// The content holds a CR LF pair, and exactly one TYPE command, TYPE A, must be sent.
TEST_F(FtpConnectionTest, TextUploadAsksForTypeA) {
  InProcessServer server;
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
  WriteFile(local_.Path() + "/list.cvi", {'a', '\r', '\n'});
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/list.cvi", "list.cvi", /*binary=*/false)) << ftp->LastError();
  EXPECT_EQ(server.CountVerb("TYPE"), 1);
  auto commands = server.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "TYPE A"), commands.end());
}

// The old file is 100000 bytes and the new one 10, so a result that kept the old tail would fail
// the comparison.
TEST_F(FtpConnectionTest, UploadReplacesAnExistingFile) {
  InProcessServer server;
  WriteFile(server.Root() + "/kestrel.bin", MakeContent(100000, 9));
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
  auto data = MakeContent(10, 3);
  WriteFile(local_.Path() + "/k.bin", data);
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/k.bin", "kestrel.bin")) << ftp->LastError();
  EXPECT_EQ(ReadFile(server.Root() + "/kestrel.bin"), data);
}

// One empty local file is uploaded under three names; space, percent, hash and question mark must
// reach the server unchanged.
TEST_F(FtpConnectionTest, EmptyFileAndOddNamesUpload) {
  InProcessServer server;
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
  WriteFile(local_.Path() + "/empty", {});
  for (const char* name : {"empty.bin", "with space.bin", "per%20cent#1?.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ftp->PutFile(local_.Path() + "/empty", name)) << ftp->LastError();
    EXPECT_TRUE(fs::exists(server.Root() + "/" + name));
  }
}

// "C:\SUB" maps to SUB under the server root and "C:\" back to the root itself; the last check
// makes sure the first upload did not land in the root too.
TEST_F(FtpConnectionTest, UploadsLandInTheDirectorySet) {
  InProcessServer server;
  fs::create_directory(server.Root() + "/SUB");
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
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

// The refusal's reply, starting "550 ", becomes LastError, and the next upload still lands in the
// root.
TEST_F(FtpConnectionTest, RefusedDirectoryChangeFailsAndUploadsStayWhereTheyWere) {
  InProcessServer server;
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
  EXPECT_FALSE(ftp->SetCurrentDirectory("C:\\NOWHERE"));
  EXPECT_EQ(ftp->LastError().substr(0, 4), "550 ");
  WriteFile(local_.Path() + "/f.bin", MakeContent(10, 5));
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/f.bin", "f.bin")) << ftp->LastError();
  EXPECT_TRUE(fs::exists(server.Root() + "/f.bin"));
}

// The whole command log is searched, so no part of the injected line may reach the server.
TEST_F(FtpConnectionTest, DirectoryWithALineEndIsNeverSent) {
  InProcessServer server;
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
  EXPECT_FALSE(ftp->SetCurrentDirectory("C:\\\r\nDELE kestrel.bin"));
  EXPECT_FALSE(ftp->LastError().empty());
  for (const auto& c : server.Commands()) EXPECT_EQ(c.find("DELE"), std::string::npos) << c;
}

// The refused STOR gives the server's reply word for word; the missing local file's message names
// it; a directory as the local file and an empty remote name both fail; and nothing at all is
// stored.
TEST_F(FtpConnectionTest, FailedUploadsReportWhy) {
  unitsim::FtpServerOptions options;
  options.refuseUpload = true;
  InProcessServer server(options);
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
  WriteFile(local_.Path() + "/f.bin", MakeContent(10, 6));

  EXPECT_FALSE(ftp->PutFile(local_.Path() + "/f.bin", "f.bin"));
  EXPECT_EQ(ftp->LastError(), "550 Permission denied.");

  EXPECT_FALSE(ftp->PutFile(local_.Path() + "/missing.bin", "m.bin"));
  EXPECT_NE(ftp->LastError().find("missing.bin"), std::string::npos);

  EXPECT_FALSE(ftp->PutFile(local_.Path(), "dir.bin"));  // a folder, as a blank list entry gives
  EXPECT_FALSE(ftp->PutFile(local_.Path() + "/f.bin", ""));
  EXPECT_EQ(server.Stored(), 0);
}

// Neither a FIFO nor /dev/zero is a regular file; the upload must fail at once with the exact
// message, send no STOR, and leave the connection usable.
TEST_F(FtpConnectionTest, LocalFifoOrDeviceFailsAtOnceAndNothingIsStored) {
  InProcessServer server;
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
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

// The server drops the upload after 256 KiB of a 5 MiB file; the call must fail within 20 s with a
// message and nothing stored.
TEST_F(FtpConnectionTest, UnitDroppingMidUploadGivesFailureNotHang) {
  unitsim::FtpServerOptions options;
  options.dropUploadAfter = 256 * 1024;
  InProcessServer server(options);
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
  WriteFile(local_.Path() + "/big.bin", MakeContent(5 * 1024 * 1024, 7));

  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ftp->PutFile(local_.Path() + "/big.bin", "big.bin"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_FALSE(ftp->LastError().empty());
  EXPECT_EQ(server.Stored(), 0);
}

// The callback checks that sent never goes down and that both sent and total end at the file's
// size of 1 MiB.
TEST_F(FtpConnectionTest, ProgressReachesTheFileSize) {
  InProcessServer server;
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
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

// The connection made on this thread is used from a worker; join orders the worker's writes to ok
// before the test reads it.
TEST_F(FtpConnectionTest, UsableFromAnotherThreadAndClosesWithQuit) {
  InProcessServer server;
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
  WriteFile(local_.Path() + "/f.bin", MakeContent(4096, 10));
  bool ok = false;
  std::thread worker([&] {
    ftp->SetCurrentDirectory("C:\\");
    ok = ftp->PutFile(local_.Path() + "/f.bin", "f.bin");
  });
  worker.join();
  EXPECT_TRUE(ok) << ftp->LastError();
  EXPECT_EQ(server.CountVerb("USER"), 1);

  // Close twice is allowed; the later upload fails, and exactly one QUIT must reach the server.
  ftp->Close();
  ftp->Close();
  EXPECT_FALSE(ftp->PutFile(local_.Path() + "/f.bin", "g.bin"));
  // QUIT is sent before the handle goes; the server records it on its thread.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 10 ms for up to 10 s, since the server records QUIT on its own thread.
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
  // Either passive command is accepted.
  EXPECT_GE(server.CountVerb("EPSV") + server.CountVerb("PASV"), 1);
}

// The simulator, like a unit that will not hand files out, has no RETR: the
// read fails, gives nothing, and the session carries on.
TEST_F(FtpConnectionTest, ReadFileFromAServerWithoutRetrFailsAndTheSessionCarriesOn) {
  // content starts as "stale" to show that a failed read empties it.
  InProcessServer server;
  WriteFile(server.Root() + "/kept.bin", MakeContent(300, 21));
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
  std::string content = "stale";
  EXPECT_FALSE(ftp->ReadFile("kept.bin", 300, &content));
  EXPECT_TRUE(content.empty());
  // A CR LF in the remote name is an invalid request, not a server refusal; RemoteSize and an
  // upload still work afterwards.
  EXPECT_FALSE(ftp->ReadFile("a\r\nDELE kept.bin", 300, &content));
  EXPECT_EQ(ftp->LastFailure(), FtpFailure::InvalidRequest);
  uint64_t size = 0;
  ASSERT_TRUE(ftp->RemoteSize("kept.bin", &size)) << ftp->LastError();
  EXPECT_EQ(size, 300u);
  WriteFile(local_.Path() + "/f.bin", MakeContent(100, 22));
  EXPECT_TRUE(ftp->PutFile(local_.Path() + "/f.bin", "f.bin")) << ftp->LastError();
}

// The same client against a server we did not write.
class FtpConnectionPyTest : public FtpConnectionTest {
 protected:
  // GTEST_SKIP in SetUp skips the test body; a failed ASSERT in SetUp also keeps the body from
  // running.
  void SetUp() override {
    if (!HavePyFtpd()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    server_ = std::make_unique<PyFtpd>();
    ASSERT_TRUE(server_->Ready()) << "pyftpdlib did not start";
  }
  std::unique_ptr<PyFtpd> server_;
};

// The first log-on succeeds and its connection is discarded at once; the refusal must carry the
// 530 code.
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

// Only a relative "sub" change works here, and the upload then lands in that subdirectory.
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

// A read back is exact, never holds more than the caller allows, and leaves
// the handle as the other calls expect it.
TEST_F(FtpConnectionPyTest, ReadFileIsExactAndBounded) {
  const auto small = MakeContent(4000, 23);
  const auto large = MakeContent(3 * 1024 * 1024, 24);
  WriteFile(server_->Root() + "/small.bin", small);
  WriteFile(server_->Root() + "/large.bin", large);
  WriteFile(server_->Root() + "/empty.bin", {});
  auto ftp = LogOn(server_->Address(), server_->Port());
  ASSERT_NE(ftp, nullptr) << error_;
  std::string content;
  ASSERT_TRUE(ftp->ReadFile("small.bin", small.size(), &content)) << ftp->LastError();
  EXPECT_EQ(std::vector<char>(content.begin(), content.end()), small);
  ASSERT_TRUE(ftp->ReadFile("large.bin", large.size() + 10, &content)) << ftp->LastError();
  EXPECT_EQ(std::vector<char>(content.begin(), content.end()), large);
  ASSERT_TRUE(ftp->ReadFile("empty.bin", 0, &content)) << ftp->LastError();
  EXPECT_TRUE(content.empty());
  // One byte over the bound, and far over it: nothing is kept.
  EXPECT_FALSE(ftp->ReadFile("small.bin", small.size() - 1, &content));
  EXPECT_TRUE(content.empty());
  EXPECT_NE(ftp->LastError().find("longer than"), std::string::npos) << ftp->LastError();
  EXPECT_FALSE(ftp->ReadFile("large.bin", 1000, &content));
  EXPECT_TRUE(content.empty());
  EXPECT_FALSE(ftp->ReadFile("missing.bin", 1000, &content));
  EXPECT_TRUE(content.empty());
  // The handle goes back to transfers without a body.
  uint64_t size = 0;
  // After failed reads, RemoteSize, an upload and another read must all still succeed on the same
  // connection.
  ASSERT_TRUE(ftp->RemoteSize("small.bin", &size)) << ftp->LastError();
  EXPECT_EQ(size, small.size());
  WriteFile(local_.Path() + "/up.bin", small);
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/up.bin", "up.bin")) << ftp->LastError();
  EXPECT_EQ(ReadFile(server_->Root() + "/up.bin"), small);
  ASSERT_TRUE(ftp->ReadFile("up.bin", small.size(), &content)) << ftp->LastError();
  EXPECT_EQ(std::vector<char>(content.begin(), content.end()), small);
}

// ---------------------------------------------------------------- cancel, failure kinds, the window's thread

using SteadyClock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// A listening socket of its own on a test address; nothing ever answers.
class SilentListener {
 public:
  // port_ stays 0 when socket setup fails. With listen's backlog the kernel completes a client's
  // connect before any accept, so the client ends up waiting for a greeting that never comes.
  SilentListener() : address_(TestAddress()) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
      port_ = ntohs(sa.sin_port);
  }
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }
  // Takes the next connection once it arrives and keeps it open without a
  // word: the caller then waits for a greeting. False after 10 s.
  bool AcceptOne() {
    // poll waits up to 10000 ms for a pending connection.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return false;
    accepted_.push_back(peer);
    return true;
  }
  // Accepted sockets stay open until the listener goes, so the client never sees its connection
  // end before the test does.
  ~SilentListener() {
    for (int peer : accepted_) close(peer);
    if (fd_ >= 0) close(fd_);
  }

 private:
  std::string address_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> accepted_;
};

// The log-on runs on a worker so that the test thread can cancel it while it is blocked.
TEST_F(FtpConnectionTest, CancelEndsALogOnToAServerThatNeverAnswers) {
  SilentListener silent;
  ASSERT_NE(silent.Port(), 0);
  CancelToken cancel;
  std::unique_ptr<FtpConnection> ftp;
  FtpFailure failure = FtpFailure::None;
  SteadyClock::time_point returned;
  std::thread worker([&] {
    ftp = session_.OpenFtpConnection(silent.Address(), "unit", "secret", silent.Port(), false, &error_, &cancel,
                                     &failure);
    returned = SteadyClock::now();
  });
  // The cancel comes once the log-on is connected and waits for the greeting.
  EXPECT_TRUE(silent.AcceptOne());
  // The cancel's time is taken just before Cancel; returned is written by the worker and read only
  // after join.
  const auto cancelled = SteadyClock::now();
  cancel.Cancel();
  worker.join();
  EXPECT_EQ(ftp, nullptr);
  EXPECT_EQ(failure, FtpFailure::Cancelled);
  EXPECT_EQ(error_, "The operation was cancelled.");
  // libcurl's own limits here are 15 s for the connect and 30 s per reply.
  EXPECT_LT(Seconds(returned - cancelled).count(), 2.0);
}

// A bare FTP server for the cancelled uploads: any log-on passes; during a
// STOR it reads `stallAfter` bytes, says so, and reads on only when told,
// then records how the data connection ended.
class StallingFtpServer {
 public:
  // Orderly is recv returning 0, Reset is ECONNRESET, and Other covers timeouts, the wake pipe and
  // any other error.
  enum class DataEnd { Unknown, Orderly, Reset, Other };

  // The thread starts only when both the listener and the wake pipe exist, so Ready() reports
  // whether Serve runs.
  explicit StallingFtpServer(size_t stallAfter) : address_(TestAddress()), stallAfter_(stallAfter) {
    listener_ = ListenOn(&port_);
    if (listener_ >= 0 && pipe2(wake_, O_CLOEXEC) == 0) thread_ = std::thread([this] { Serve(); });
  }
  // resumed_ is set first so that a ReadUpload waiting in its stall returns; the byte on the wake
  // pipe then makes every WaitFor return false, so Serve ends and the join completes.
  ~StallingFtpServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      resumed_ = true;
    }
    changed_.notify_all();
    if (wake_[1] >= 0 && write(wake_[1], "x", 1) != 1) std::perror("wake");
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]})
      if (fd >= 0) close(fd);
  }
  bool Ready() const { return thread_.joinable(); }
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }

  // True once ReadUpload has stalled; false after 30 s.
  bool WaitStalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return stalled_; });
  }
  void Resume() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      resumed_ = true;
    }
    changed_.notify_all();
  }
  // Returns Unknown when no end is recorded within 30 s.
  DataEnd WaitDataEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return dataEnd_ != DataEnd::Unknown; });
    return dataEnd_;
  }

 private:
  // Used for the control listener and for each EPSV listener. Binding port 0 lets the kernel pick
  // a port, read back with getsockname; on any failure the socket is closed and -1 returned.
  int ListenOn(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      if (fd >= 0) close(fd);
      return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
  }

  // False when the test ends or after a long while.
  bool WaitFor(int fd, short events) {
    pollfd p[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
    int r;
    do {
      r = poll(p, 2, 20000);
    } while (r < 0 && errno == EINTR);
    return r > 0 && p[1].revents == 0;
  }

  // pending_ keeps bytes received past a CRLF for the next call. Returns false on wake, timeout,
  // peer close or error.
  bool ReadLine(int fd, std::string* line) {
    for (;;) {
      const size_t end = pending_.find("\r\n");
      if (end != std::string::npos) {
        *line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        return true;
      }
      if (!WaitFor(fd, POLLIN)) return false;
      char buffer[512];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; the result is ignored.
  static void Reply(int fd, const std::string& text) {
    const std::string line = text + "\r\n";
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  }

  void SetDataEnd(DataEnd end) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dataEnd_ = end;
    }
    changed_.notify_all();
  }

  // recv takes up to 64 KiB at a time, so the stall comes once at least stallAfter_ bytes have
  // arrived. While stalled nothing reads, the socket buffers fill and the client's send blocks,
  // which is the state the cancel test needs.
  void ReadUpload(int data) {
    std::vector<char> buffer(64 * 1024);
    size_t total = 0;
    bool stalled = false;
    for (;;) {
      if (!stalled && total >= stallAfter_) {
        stalled = true;
        std::unique_lock<std::mutex> lock(mutex_);
        stalled_ = true;
        changed_.notify_all();
        // The lock is released when the block ends, so the reads that follow run unlocked.
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return resumed_; });
      }
      if (!WaitFor(data, POLLIN)) return SetDataEnd(DataEnd::Other);
      const ssize_t n = recv(data, buffer.data(), buffer.size(), 0);
      if (n > 0) {
        total += static_cast<size_t>(n);
      } else if (n == 0) {
        return SetDataEnd(DataEnd::Orderly);
      } else if (errno != EINTR) {
        return SetDataEnd(errno == ECONNRESET ? DataEnd::Reset : DataEnd::Other);
      }
    }
  }

  // Serves a single control connection until QUIT, or until ReadLine fails on wake, timeout or
  // close. Verbs not handled below, such as TYPE, get "200 OK.".
  void Serve() {
    if (!WaitFor(listener_, POLLIN)) return;
    const int control = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (control < 0) return;
    Reply(control, "220 Ready.");
    sockaddr_in active{};
    int passive = -1;
    std::string line;
    while (ReadLine(control, &line)) {
      // "STOR big.bin" gives verb "STOR" and argument "big.bin"; "QUIT" has no space, so find
      // gives npos, the verb is the whole line and the argument is empty.
      const std::string verb = line.substr(0, line.find(' '));
      const std::string argument = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
      if (verb == "USER") {
        Reply(control, "331 Password please.");
      } else if (verb == "PASS") {
        Reply(control, "230 Logged on.");
      } else if (verb == "PWD") {
        Reply(control, "257 \"/\" is the current directory.");
      } else if (verb == "EPRT") {
        // |1|address|port|
        char host[64] = {};
        unsigned port = 0;
        // Only the IPv4 form of EPRT is accepted.
        if (std::sscanf(argument.c_str(), "|1|%63[0-9.]|%u|", host, &port) != 2) {
          Reply(control, "501 Bad EPRT.");
          continue;
        }
        active.sin_family = AF_INET;
        active.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &active.sin_addr);
        Reply(control, "200 EPRT accepted.");
      } else if (verb == "EPSV") {
        uint16_t port = 0;
        // A later EPSV replaces an earlier listener.
        if (passive >= 0) close(passive);
        passive = ListenOn(&port);
        Reply(control, "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
      } else if (verb == "STOR") {
        // 150 is sent before the data connection is made. In passive mode it is accepted from the
        // EPSV listener; otherwise the server connects to the address from the last EPRT.
        Reply(control, "150 Go ahead.");
        int data = -1;
        if (passive >= 0) {
          if (WaitFor(passive, POLLIN)) data = accept4(passive, nullptr, nullptr, SOCK_CLOEXEC);
        } else {
          data = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          if (data >= 0 && connect(data, reinterpret_cast<sockaddr*>(&active), sizeof active) != 0) {
            close(data);
            data = -1;
          }
        }
        if (data < 0) {
          Reply(control, "425 No data connection.");
          continue;
        }
        ReadUpload(data);
        close(data);
        // dataEnd_ was written by ReadUpload on this same thread; only an orderly end counts as
        // stored.
        Reply(control, dataEnd_ == DataEnd::Orderly ? "226 Stored." : "426 Transfer aborted.");
      } else if (verb == "QUIT") {
        Reply(control, "221 Bye.");
        break;
      } else {
        Reply(control, "200 OK.");
      }
    }
    if (passive >= 0) close(passive);
    close(control);
  }

  // pending_ is used only on the server thread; stalled_, resumed_ and dataEnd_ are shared with
  // the test thread under mutex_ and signalled through changed_.
  std::string address_;
  size_t stallAfter_;
  int listener_ = -1;
  uint16_t port_ = 0;
  int wake_[2] = {-1, -1};
  std::string pending_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_ = false;
  bool resumed_ = false;
  DataEnd dataEnd_ = DataEnd::Unknown;
};

TEST_F(FtpConnectionTest, CancelledUploadFailsAndResetsItsDataConnection) {
  // The server stops reading after 1 MiB of 32, so the upload waits on a
  // full socket when the cancel comes. Its data connection must end with a
  // reset: an orderly end is how a server learns that a file is complete.
  const std::string file = local_.Path() + "/big.bin";
  WriteFile(file, MakeContent(32 * 1024 * 1024, 15));
  // The same check runs for active and then passive data connections, with a new server each time.
  for (bool passive : {false, true}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    StallingFtpServer server(1024 * 1024);
    ASSERT_TRUE(server.Ready());
    auto ftp = LogOn(server.Address(), server.Port(), "unit", "secret", passive);
    ASSERT_NE(ftp, nullptr) << error_;
    CancelToken cancel;
    ftp->SetCancelToken(&cancel);
    bool ok = true;
    SteadyClock::time_point returned;
    std::thread worker([&] {
      ok = ftp->PutFile(file, "big.bin");
      returned = SteadyClock::now();
    });
    const bool stalled = server.WaitStalled();
    const auto cancelled = SteadyClock::now();
    cancel.Cancel();
    worker.join();
    ASSERT_TRUE(stalled);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ftp->LastFailure(), FtpFailure::Cancelled);
    EXPECT_EQ(ftp->LastError(), "The operation was cancelled.");
    // libcurl gives a stalled upload 30 s before it calls it dead.
    EXPECT_LT(Seconds(returned - cancelled).count(), 5.0);
    server.Resume();
    // Resume lets the server read on, so it sees how the data connection ended.
    EXPECT_EQ(server.WaitDataEnd(), StallingFtpServer::DataEnd::Reset);
    // Still cancelled: the next call fails at once.
    EXPECT_FALSE(ftp->PutFile(file, "again.bin"));
    EXPECT_EQ(ftp->LastFailure(), FtpFailure::Cancelled);
    // cancel is declared after ftp and so destroyed before it; clearing the token leaves the
    // connection no pointer to it.
    ftp->SetCancelToken(nullptr);
  }
}

// The token is cancelled before it is attached, so the calls fail at their start.
TEST_F(FtpConnectionTest, CallAfterACancelSendsNothingAndTheSessionCarriesOn) {
  InProcessServer server;
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
  WriteFile(local_.Path() + "/f.bin", MakeContent(100, 16));
  CancelToken cancel;
  cancel.Cancel();
  ftp->SetCancelToken(&cancel);
  EXPECT_FALSE(ftp->PutFile(local_.Path() + "/f.bin", "cancelled.bin"));
  EXPECT_EQ(ftp->LastFailure(), FtpFailure::Cancelled);
  EXPECT_FALSE(ftp->SetCurrentDirectory("C:\\"));
  EXPECT_EQ(ftp->LastFailure(), FtpFailure::Cancelled);

  ftp->SetCancelToken(nullptr);
  ASSERT_TRUE(ftp->PutFile(local_.Path() + "/f.bin", "kept.bin")) << ftp->LastError();
  // Clearing the token lets calls run again, and a success resets LastFailure to None.
  EXPECT_EQ(ftp->LastFailure(), FtpFailure::None);
  // The server answers each command before the next, so all are recorded.
  EXPECT_EQ(server.CountVerb("STOR"), 1);
  EXPECT_EQ(server.CountVerb("USER"), 1);
  // A STOR count of 1 shows the cancelled upload never reached the server.
  EXPECT_FALSE(fs::exists(server.Root() + "/cancelled.bin"));
}

TEST_F(FtpConnectionTest, LogOnFailuresTellTheirKind) {
  InProcessServer server;
  ASSERT_TRUE(server.Listening());
  // An address no server uses, with a port nothing listens on.
  const std::string nobody = TestAddress();
  const uint16_t freePort = FreePort(nobody);
  ASSERT_NE(freePort, 0);
  struct Case {
    const char* name;
    std::string address;
    uint16_t port;
    const char* password;
    FtpFailure failure;
  } cases[] = {
      {"log-on accepted", server.Address(), server.Port(), "secret", FtpFailure::None},
      {"wrong password", server.Address(), server.Port(), "wrong", FtpFailure::Refused},
      {"nothing listening", nobody, freePort, "secret", FtpFailure::CouldNotConnect},
      {"not a server name", "a/b", server.Port(), "secret", FtpFailure::InvalidRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // failure starts as Other so that each case shows the call wrote its own value, None included.
    FtpFailure failure = FtpFailure::Other;
    auto ftp = session_.OpenFtpConnection(c.address, "unit", c.password, c.port, false, &error_, nullptr, &failure);
    EXPECT_EQ(ftp != nullptr, c.failure == FtpFailure::None);
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(error_.empty(), c.failure == FtpFailure::None);
  }
}

TEST_F(FtpConnectionTest, CallFailuresTellTheirKind) {
  unitsim::FtpServerOptions refusing;
  refusing.refuseUpload = true;
  unitsim::FtpServerOptions dropping;
  dropping.dropUploadAfter = 64 * 1024;
  // Three servers on separate addresses: a plain one, one that refuses uploads and one that drops
  // them after 64 KiB.
  InProcessServer plain, refusingServer(refusing), droppingServer(dropping);
  const std::string small = local_.Path() + "/f.bin";
  const std::string big = local_.Path() + "/big.bin";
  WriteFile(small, MakeContent(100, 17));
  WriteFile(big, MakeContent(4 * 1024 * 1024, 18));
  struct Case {
    const char* name;
    InProcessServer* server;
    std::function<bool(FtpConnection&)> call;
    FtpFailure failure;
  } cases[] = {
      {"upload", &plain, [&](FtpConnection& f) { return f.PutFile(small, "f.bin"); }, FtpFailure::None},
      {"refused directory", &plain, [](FtpConnection& f) { return f.SetCurrentDirectory("C:\\NOWHERE"); },
       FtpFailure::Refused},
      {"directory with a line end", &plain, [](FtpConnection& f) { return f.SetCurrentDirectory("C:\\\r\nX"); },
       FtpFailure::InvalidRequest},
      {"missing local file", &plain, [&](FtpConnection& f) { return f.PutFile(small + ".gone", "g.bin"); },
       FtpFailure::LocalFile},
      {"no remote name", &plain, [&](FtpConnection& f) { return f.PutFile(small, ""); }, FtpFailure::InvalidRequest},
      {"closed connection", &plain,
       [&](FtpConnection& f) {
         f.Close();
         return f.PutFile(small, "c.bin");
       },
       FtpFailure::Other},
      {"refused upload", &refusingServer, [&](FtpConnection& f) { return f.PutFile(small, "f.bin"); },
       FtpFailure::Refused},
      {"unit gone mid-upload", &droppingServer, [&](FtpConnection& f) { return f.PutFile(big, "big.bin"); },
       FtpFailure::ConnectionLost},
  };
  // Each case gets a fresh log-on, so a failure in one leaves no state for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.server->Listening());
    auto ftp = LogOn(c.server->Address(), c.server->Port());
    ASSERT_NE(ftp, nullptr) << error_;
    EXPECT_EQ(c.call(*ftp), c.failure == FtpFailure::None);
    EXPECT_EQ(ftp->LastFailure(), c.failure) << ftp->LastError();
    EXPECT_EQ(ftp->LastError().empty(), c.failure == FtpFailure::None);
  }
}

TEST_F(FtpConnectionTest, BlockingCallsOnTheWindowsThreadAreReported) {
  InProcessServer server;
  auto ftp = LogOnTo(server);
  ASSERT_NE(ftp, nullptr);
  std::vector<std::string> reported;
  // The handler records the name of each reported call; the previous handler is kept to restore it
  // afterwards.
  const corvane::ThreadViolationHandler previous =
      corvane::SetThreadViolationHandler([&](const char* what) { reported.emplace_back(what); });
  corvane::MarkWindowThread();
  // Each call stops early (bad input) or is quick against this server; the
  // report comes first either way.
  session_.OpenFtpConnection("", "unit", "secret", server.Port(), false, &error_);
  ftp->SetCurrentDirectory("");
  ftp->PutFile(local_.Path() + "/missing.bin", "m.bin");
  ftp->Close();
  corvane::ClearWindowThread();
  corvane::SetThreadViolationHandler(previous);
  // Each of the four calls is reported once, in the order made, whatever its own result.
  EXPECT_EQ(reported,
            (std::vector<std::string>{"InternetSession::OpenFtpConnection", "FtpConnection::SetCurrentDirectory",
                                      "FtpConnection::PutFile", "FtpConnection::Close"}));
}

}  // namespace
