// Loading the TLS library on first use. This binary links nothing of OpenSSL,
// so what /proc/self/maps shows is what the socket family loaded. Each test
// runs in a process of its own under CTest; run in one process, they rely on
// their order (nothing may load the library before the first two).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "net/TlsLibrary.h"
#include "net/WSocket.h"
#include "support/EventLoop.h"

using testsupport::RunUntil;

namespace {

using Strings = std::vector<std::string>;

using testsupport::Env;

// The mapped files of this process whose name contains Part.
bool Mapped(const std::string& Part) {
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  while (std::getline(Maps, Line))
    if (Line.find(Part) != std::string::npos) return true;
  return false;
}

struct Client {
  TWSocket S{nullptr};
  Strings Log;
  std::string Data;
  Client() {
    S.OnSessionConnected = [this](TObject*, std::uint16_t E) { Log.push_back("connected " + std::to_string(E)); };
    S.OnSessionClosed = [this](TObject*, std::uint16_t E) { Log.push_back("closed " + std::to_string(E)); };
    S.OnDataAvailable = [this](TObject*, std::uint16_t) {
      char Buf[512];
      const int N = S.Receive(Buf, sizeof Buf);
      if (N > 0) Data.append(Buf, static_cast<size_t>(N));
    };
  }
  bool Closed() const { return !Log.empty() && Log.back().rfind("closed", 0) == 0; }
  // Connects, sends a line and waits for its echo; false when it does not come.
  bool EchoThrough(int Port) {
    S.SetAddr("127.0.0.1");
    S.SetPort(std::to_string(Port));
    S.Connect();
    if (!RunUntil([&] { return !Log.empty(); }, 10000) || Log.front() != "connected 0") return false;
    S.SendText("zorniak\r\n");
    return RunUntil([&] { return Data == "zorniak\r\n" || Closed(); }, 10000) && Data == "zorniak\r\n";
  }
};

class TlsLibraryLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    Ca = Env("ZK_TLS_CA");
    TlsEcho = std::atoi(Env("ZK_TLS_ECHO_PORT").c_str());
    PlainEcho = std::atoi(Env("ZK_ECHO_PORT").c_str());
    if (Ca.empty() || TlsEcho == 0 || PlainEcho == 0) {
      if (testsupport::ServicesRequired()) FAIL() << "the echo peers are not running";
      GTEST_SKIP() << "the echo peers are not running (scripts/proxies, scripts/tls-peers)";
    }
  }
  std::string Ca;
  int TlsEcho = 0, PlainEcho = 0;
};

TEST_F(TlsLibraryLoading, PlainSessionLeavesTheLibraryUnmapped) {
  ASSERT_FALSE(Mapped("libssl.so")) << "mapped before any socket";
  Client C;
  ASSERT_TRUE(C.EchoThrough(PlainEcho)) << ::testing::PrintToString(C.Log);
  C.S.Close();
  EXPECT_FALSE(TlsLibraryLoaded());
  EXPECT_FALSE(Mapped("libssl.so"));
  EXPECT_FALSE(Mapped("libcrypto.so"));
}

// A library that cannot be loaded fails the handshake, and only it: the next
// handshake tries again.
TEST_F(TlsLibraryLoading, UnloadableLibraryFailsTheHandshakeWithItsReason) {
  ASSERT_FALSE(TlsLibraryLoaded()) << "run this test in a process of its own";
  SetTlsLibraryFileForTesting("/nonexistent/zorniak/libssl.so.3");
  {
    Client C;
    C.S.SetTlsEnabled(true);
    C.S.SetTlsCaFile(Ca);
    C.S.SetAddr("127.0.0.1");
    C.S.SetPort(std::to_string(TlsEcho));
    C.S.Connect();
    ASSERT_TRUE(RunUntil([&] { return C.Closed(); }, 10000)) << ::testing::PrintToString(C.Log);
    EXPECT_EQ(C.Log.front(), "connected " + std::to_string(kTlsErrSetup));
    EXPECT_EQ(C.S.TlsError(), kTlsErrSetup);
    EXPECT_EQ(C.S.TlsErrorText().rfind("TLS: cannot load libssl.so.3 (", 0), 0u) << C.S.TlsErrorText();
    EXPECT_NE(C.S.TlsErrorText().find("/nonexistent/zorniak/libssl.so.3"), std::string::npos) << C.S.TlsErrorText();
    EXPECT_TRUE(C.Data.empty());
    EXPECT_FALSE(TlsLibraryLoaded());
  }
  SetTlsLibraryFileForTesting("");
  Client C;
  C.S.SetTlsEnabled(true);
  C.S.SetTlsCaFile(Ca);
  EXPECT_TRUE(C.EchoThrough(TlsEcho)) << C.S.TlsErrorText();
  C.S.Close();
}

TEST_F(TlsLibraryLoading, HandshakeMapsTheLibrary) {
  Client C;
  C.S.SetTlsEnabled(true);
  C.S.SetTlsCaFile(Ca);
  ASSERT_TRUE(C.EchoThrough(TlsEcho)) << C.S.TlsErrorText();
  EXPECT_TRUE(C.S.TlsActive());
  C.S.Close();
  EXPECT_TRUE(TlsLibraryLoaded());
  EXPECT_TRUE(Mapped("libssl.so.3"));
  EXPECT_TRUE(Mapped("libcrypto.so.3"));
}

}  // namespace
