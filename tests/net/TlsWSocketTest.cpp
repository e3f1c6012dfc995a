// The TLS layer against real peers on 127.0.0.1: the socat peers of
// scripts/tls-peers (a good certificate, and ones a client must refuse), the
// Dante SOCKS 5 proxies, and in-test peers for faults no real server shows
// (a plain-text greeting, a stalled or cut handshake, STARTTLS, the close
// notification).
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "net/TestPeer.h"
#include "net/WSocket.h"
#include "support/EventLoop.h"

using testsupport::RunFor;
using testsupport::RunUntil;

namespace {

using Strings = std::vector<std::string>;

using testsupport::Env;

// A port of 0 means its variable was unset or not a number, because atoi returns 0 for both; the
// tests treat that as the peer not running.
struct Peers {
  std::string Ca, CertDir;
  int Echo = 0, WrongHost = 0, Expired = 0, UnknownCa = 0;
  int PlainEcho = 0, Dante = 0, DanteNoAuth = 0;
  std::string SocksUser, SocksPassword;
};

// Everything stays empty without ZK_TLS_CA, so SetUp skips. CertDir is the CA file's directory,
// where ServerTls finds its certificates and keys; a path with no slash makes rfind give npos, and
// substr then keeps the whole path.
Peers Load() {
  Peers P;
  P.Ca = Env("ZK_TLS_CA");
  if (P.Ca.empty()) return Peers{};
  P.CertDir = P.Ca.substr(0, P.Ca.rfind('/'));
  P.Echo = std::atoi(Env("ZK_TLS_ECHO_PORT").c_str());
  P.WrongHost = std::atoi(Env("ZK_TLS_WRONGHOST_PORT").c_str());
  P.Expired = std::atoi(Env("ZK_TLS_EXPIRED_PORT").c_str());
  P.UnknownCa = std::atoi(Env("ZK_TLS_UNKNOWNCA_PORT").c_str());
  P.PlainEcho = std::atoi(Env("ZK_ECHO_PORT").c_str());
  P.Dante = std::atoi(Env("ZK_DANTE_PORT").c_str());
  P.DanteNoAuth = std::atoi(Env("ZK_DANTE_NOAUTH_PORT").c_str());
  P.SocksUser = Env("ZK_SOCKS_USER");
  if (!Env("ZK_SOCKS_PASSFILE").empty()) {
    std::ifstream F(Env("ZK_SOCKS_PASSFILE"));
    std::stringstream Ss;
    Ss << F.rdbuf();
    P.SocksPassword = Ss.str();
    // Trailing CR and LF are stripped, so a password file ending in a newline still gives the
    // exact password.
    while (!P.SocksPassword.empty() && (P.SocksPassword.back() == '\n' || P.SocksPassword.back() == '\r'))
      P.SocksPassword.pop_back();
  }
  return P;
}

// A TLS socket that logs its events in order. What the application sends
// before the handshake ends is queued in OnChangeState, the first moment the
// socket counts as connected.
struct TlsClient {
  TWSocket S{nullptr};
  Strings Log;
  std::string Data;
  // Sent from OnChangeState when the state becomes wsConnected. For a TLS socket that happens
  // before the handshake ends, so this text tests what is queued early.
  std::string EarlySend;
  // Counts only receives that returned bytes; the refusal and broken-handshake tests require it to
  // stay 0.
  int DataEvents = 0;
  // The bytes asked for in each OnDataAvailable, capped at the 8192-byte local buffer; small
  // values force many receives per TLS record.
  int ReadSize = 8192;
  bool LineEvents = false;  // log each received piece (line mode)

  TlsClient() {
    S.SetTlsEnabled(true);
    S.OnSessionConnected = [this](TObject*, std::uint16_t E) { Log.push_back("connected " + std::to_string(E)); };
    S.OnTlsDone = [this](TObject*, std::uint16_t E) { Log.push_back("tls-done " + std::to_string(E)); };
    S.OnSessionClosed = [this](TObject*, std::uint16_t E) { Log.push_back("closed " + std::to_string(E)); };
    // New is the state entered; nothing is sent while EarlySend is empty.
    S.OnChangeState = [this](TObject*, TSocketState, TSocketState New) {
      if (New == wsConnected && !EarlySend.empty()) S.SendText(EarlySend);
    };
    S.OnDataAvailable = [this](TObject*, std::uint16_t) {
      char Buf[8192];
      const int N = S.Receive(Buf, std::min<int>(ReadSize, sizeof Buf));
      if (N <= 0) return;
      ++DataEvents;
      Data.append(Buf, static_cast<size_t>(N));
      if (LineEvents) Log.push_back("data " + std::string(Buf, static_cast<size_t>(N)));
    };
  }
  // Scans every entry, not just the last, so the close still counts if anything is logged after
  // it.
  bool Closed() const {
    for (const auto& E : Log)
      if (E.rfind("closed", 0) == 0) return true;
    return false;
  }
  void ConnectTo(const std::string& Addr, int Port) {
    S.SetAddr(Addr);
    S.SetPort(std::to_string(Port));
    S.Connect();
  }
};

// Peers are read per test. Missing peers fail the test when services are required, and skip it
// otherwise.
class TlsPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    P = Load();
    if (P.Ca.empty() || P.Echo == 0) {
      if (testsupport::ServicesRequired()) FAIL() << "the TLS peers are not running (scripts/tls-peers start)";
      GTEST_SKIP() << "the TLS peers are not running (scripts/tls-peers start)";
    }
  }
  Peers P;
};

std::string RandomBytes(size_t N, unsigned Seed) {
  // Seeded, so a failing body can be reproduced; each byte is the low 8 bits of one mt19937 draw,
  // zeros included.
  std::mt19937 Gen(Seed);
  std::string R(N, '\0');
  for (char& C : R) C = static_cast<char>(Gen() & 0xFF);
  return R;
}

// ---------------------------------------------------------------- in-test TLS server

void SetTimeouts(int Fd, int Seconds) {
  // Receive and send time limits let a stuck peer thread give up after Seconds, so Peer.Join in
  // the test returns.
  timeval Tv{Seconds, 0};
  ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
  ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Tv, sizeof Tv);
}

// A blocking OpenSSL server on an accepted descriptor.
struct ServerTls {
  SSL_CTX* Ctx = nullptr;
  SSL* Ssl = nullptr;
  // Uses Dir/Name.pem as the certificate chain and Dir/Name.key as its PEM key. The descriptor is
  // already accepted, and SSL_set_fd makes the handshake run over it.
  ServerTls(int Fd, const std::string& Dir, const std::string& Name) {
    Ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(Ctx, (Dir + "/" + Name + ".pem").c_str());
    SSL_CTX_use_PrivateKey_file(Ctx, (Dir + "/" + Name + ".key").c_str(), SSL_FILETYPE_PEM);
    Ssl = SSL_new(Ctx);
    SSL_set_fd(Ssl, Fd);
  }
  ~ServerTls() {
    SSL_free(Ssl);
    SSL_CTX_free(Ctx);
    // Empties this thread's OpenSSL error queue after a refused or failed handshake.
    ERR_clear_error();
  }
  bool Accept() { return SSL_accept(Ssl) == 1; }
  // Reads up to and including "\n"; empty at the end or on an error.
  std::string ReadLine() {
    std::string R;
    char C;
    // Reads one byte at a time, so nothing after the newline is taken from the connection.
    while (SSL_read(Ssl, &C, 1) == 1) {
      R.push_back(C);
      if (C == '\n') break;
    }
    return R;
  }
  // How the client ended the session: "close_notify" or "no close_notify".
  std::string ReadEnd() {
    char Buf[256];
    int N;
    // Drains until SSL_read stops. SSL_ERROR_ZERO_RETURN means a close_notify alert arrived; a
    // bare TCP close or a timeout yields "no close_notify".
    while ((N = SSL_read(Ssl, Buf, sizeof Buf)) > 0) {
    }
    return SSL_get_error(Ssl, N) == SSL_ERROR_ZERO_RETURN ? "close_notify" : "no close_notify";
  }
};

// What an in-test peer saw, read by the test after Join.
struct Seen {
  // The peer thread writes under M; the test reads only after Join, once the thread has finished.
  std::mutex M;
  std::string Bytes;
  std::string Note;
};

// ---------------------------------------------------------------- round trips

TEST_F(TlsPeers, EchoRoundTripIsByteExact) {
  struct Case {
    const char* Name;
    const char* ServerName;  // empty: the address itself is checked
    size_t Size;
    int ReadSize;
    bool NoReceiveLoop;  // one event per notification: held plaintext must be offered again
  };
  // With 700-byte reads, a full TLS record of up to 16 KiB takes many receives, so undelivered
  // plaintext must stay buffered between events.
  const Case kCases[] = {
      {"small, by address", "", 7, 8192, false},
      {"small, by host name", "localhost", 7, 8192, false},
      {"1 MiB, by address", "", 1u << 20, 8192, false},
      {"3 MiB, small reads", "", 3u << 20, 700, false},
      {"3 MiB, small reads, one event per notification", "", 3u << 20, 700, true},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    TlsClient L;
    L.S.SetTlsCaFile(P.Ca);
    L.S.SetTlsServerName(C.ServerName);
    L.ReadSize = C.ReadSize;
    // With this option, each readiness notification raises one OnDataAvailable, so plaintext left
    // inside the TLS layer must cause a further event by itself.
    if (C.NoReceiveLoop) L.S.SetComponentOptions(OptionBit(wsoNoReceiveLoop));
    L.EarlySend = "early\r\n";  // sent before the handshake: must arrive, encrypted, first
    L.ConnectTo("127.0.0.1", P.Echo);
    ASSERT_TRUE(RunUntil([&] { return !L.Log.empty(); }, 10000));
    ASSERT_EQ(L.Log, Strings{"connected 0"}) << L.S.TlsErrorText();
    EXPECT_TRUE(L.S.TlsActive());
    EXPECT_EQ(L.S.TlsError(), 0);
    // Size 7 uses a readable literal; the larger sizes use seeded random bytes.
    const std::string Body = C.Size == 7 ? std::string("zorniak") : RandomBytes(C.Size, 13);
    bool DataSent = false;
    L.S.OnDataSent = [&](TObject*, std::uint16_t) { DataSent = true; };
    // Send must report the whole body as accepted, even 3 MiB. The rest is flushed by the event
    // loop, which OnDataSent and AllSent confirm afterwards.
    ASSERT_EQ(L.S.Send(Body.data(), static_cast<int>(Body.size())), static_cast<int>(Body.size()));
    // The echo returns the early line first, because it was queued before the body.
    const std::string Expected = L.EarlySend + Body;
    // Stopping on a close as well lets a failed transfer report how many bytes came back instead
    // of waiting out the 30 s.
    ASSERT_TRUE(RunUntil([&] { return L.Data.size() >= Expected.size() || L.Closed(); }, 30000)) << L.Data.size();
    EXPECT_TRUE(L.Data == Expected) << "received " << L.Data.size() << " of " << Expected.size() << " bytes";
    EXPECT_TRUE(DataSent);
    EXPECT_TRUE(L.S.AllSent());
    L.S.Close();
    // Checked without running the loop: Close raises OnSessionClosed before it returns.
    EXPECT_EQ(L.Log.back(), "closed 0");
    EXPECT_FALSE(L.S.TlsActive());
  }
}

TEST_F(TlsPeers, LineModeSeesPlainLines) {
  TlsClient L;
  L.S.SetTlsCaFile(P.Ca);
  L.S.SetLineMode(true);
  L.LineEvents = true;
  L.ConnectTo("127.0.0.1", P.Echo);
  ASSERT_TRUE(RunUntil([&] { return !L.Log.empty(); }, 10000));
  ASSERT_EQ(L.Log, Strings{"connected 0"}) << L.S.TlsErrorText();
  // One line longer than many small pieces, sent together with two short lines in a single call;
  // line mode must still give three events, one whole line each.
  const std::string Long = std::string(5000, 'x') + "\r\n";
  L.S.SendText("one\r\ntwo\r\n" + Long);
  ASSERT_TRUE(RunUntil([&] { return L.Log.size() >= 4; }, 10000)) << ::testing::PrintToString(L.Log);
  EXPECT_EQ(L.Log, (Strings{"connected 0", "data one\r\n", "data two\r\n", "data " + Long}));
  L.S.Close();
}

// ---------------------------------------------------------------- refused certificates

TEST_F(TlsPeers, RefusedCertificatesEndTheConnectionWithTheirReason) {
  struct Case {
    const char* Name;
    // A pointer to member picks which port field of Peers a case connects to.
    int Peers::*Port;
    const char* ServerName;
    bool WithCa;
    std::int32_t Code;
    const char* Text;
  };
  // The second case reaches the good echo peer without the test CA, so even a valid certificate is
  // refused as untrusted.
  const Case kCases[] = {
      {"unknown authority", &Peers::UnknownCa, "", true, kTlsErrUnknownIssuer,
       "TLS: certificate of 127.0.0.1 is not trusted (unable to get local issuer certificate)"},
      {"test authority not added", &Peers::Echo, "", false, kTlsErrUnknownIssuer,
       "TLS: certificate of 127.0.0.1 is not trusted (unable to get local issuer certificate)"},
      {"certificate for another host", &Peers::WrongHost, "", true, kTlsErrHostName,
       "TLS: certificate is not for 127.0.0.1 (IP address mismatch)"},
      {"good certificate, other name asked", &Peers::Echo, "wrong-host.invalid", true, kTlsErrHostName,
       "TLS: certificate is not for wrong-host.invalid (hostname mismatch)"},
      {"expired", &Peers::Expired, "", true, kTlsErrExpired,
       "TLS: certificate of 127.0.0.1 has expired (certificate has expired)"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    TlsClient L;
    if (C.WithCa) L.S.SetTlsCaFile(P.Ca);
    L.S.SetTlsServerName(C.ServerName);
    L.EarlySend = "SECRET\r\n";
    L.ConnectTo("127.0.0.1", P.*C.Port);
    ASSERT_TRUE(RunUntil([&] { return L.Closed(); }, 10000)) << ::testing::PrintToString(L.Log);
    const std::string Code = std::to_string(C.Code);
    // The failure reaches OnSessionConnected with the TLS error code and is followed by exactly
    // one close with the same code; no data event comes between.
    EXPECT_EQ(L.Log, (Strings{"connected " + Code, "closed " + Code}));
    EXPECT_EQ(L.S.TlsError(), C.Code);
    EXPECT_EQ(L.S.TlsErrorText(), C.Text);
    EXPECT_EQ(L.DataEvents, 0);
    EXPECT_EQ(L.S.State(), wsClosed);
    EXPECT_FALSE(L.S.TlsActive());
  }
}

// The peer's side of a refused certificate: the handshake never completes
// there and not one application byte arrives.
TEST_F(TlsPeers, RefusedCertificateLetsNoApplicationByteOut) {
  TestPeer Peer;
  Seen S;
  const std::string Dir = P.CertDir;
  Peer.Serve([&](int Fd) {
    SetTimeouts(Fd, 10);
    // The "unknown" certificate comes from an authority the client was not given, so the client
    // must abort the handshake.
    ServerTls T(Fd, Dir, "unknown");
    const bool Ok = T.Accept();
    std::string Got;
    // A line is read only after a completed handshake, so Bytes stays empty when the handshake is
    // refused.
    if (Ok) Got = T.ReadLine();
    std::lock_guard<std::mutex> G(S.M);
    S.Note = Ok ? "accepted" : "refused";
    S.Bytes = Got;
  });
  TlsClient L;
  L.S.SetTlsCaFile(P.Ca);
  L.EarlySend = "SECRET\r\n";
  L.ConnectTo("127.0.0.1", Peer.Port());
  ASSERT_TRUE(RunUntil([&] { return L.Closed(); }, 10000));
  // S is read only after Join, once the peer thread has stored its result.
  Peer.Join();
  EXPECT_EQ(L.S.TlsError(), kTlsErrUnknownIssuer);
  EXPECT_EQ(S.Note, "refused");
  EXPECT_EQ(S.Bytes, "");
}

// ---------------------------------------------------------------- broken handshakes

TEST_F(TlsPeers, BrokenHandshakesFailWithTheirReason) {
  struct Case {
    const char* Name;
    // Runs on the accepted descriptor; the client's bytes are recorded.
    void (*Script)(int Fd, std::string& Got);
    std::int32_t Code;
    const char* Text;
  };
  const Case kCases[] = {
      {"plain-text server",
       [](int Fd, std::string& Got) {
         // Sends a plain-text greeting, then records everything the client sends until it closes;
         // the greeting is quoted in the expected error text.
         TestPeer::WriteAll(Fd, "200 hello\r\n");
         Got = TestPeer::ReadAll(Fd);
       },
       kTlsErrHandshake, "TLS: the server does not speak TLS (it sent \"200 hello\")"},
      {"stalls in the handshake",
       [](int Fd, std::string& Got) { Got = TestPeer::ReadAll(Fd); },
       kTlsErrTimeout, "TLS: no handshake with 127.0.0.1 within 300 ms"},
      {"closes after the ClientHello",
       [](int Fd, std::string& Got) {
         char Buf[512];
         // Takes a single chunk and returns; Serve then closes the descriptor mid-handshake.
         const ssize_t N = ::recv(Fd, Buf, sizeof Buf, 0);
         if (N > 0) Got.assign(Buf, static_cast<size_t>(N));
       },
       kTlsErrClosed, "TLS: 127.0.0.1 closed the connection during the handshake"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    TestPeer Peer;
    std::string Got;
    Peer.Serve([&](int Fd) {
      SetTimeouts(Fd, 10);
      C.Script(Fd, Got);
    });
    TlsClient L;
    L.S.SetTlsCaFile(P.Ca);
    L.S.SetTlsHandshakeTimeout(300);
    L.EarlySend = "SECRET\r\n";
    L.ConnectTo("127.0.0.1", Peer.Port());
    ASSERT_TRUE(RunUntil([&] { return L.Closed(); }, 10000)) << ::testing::PrintToString(L.Log);
    Peer.Join();
    const std::string Code = std::to_string(C.Code);
    EXPECT_EQ(L.Log, (Strings{"connected " + Code, "closed " + Code}));
    EXPECT_EQ(L.S.TlsErrorText(), C.Text);
    EXPECT_EQ(L.DataEvents, 0);
    ASSERT_FALSE(Got.empty());
    // A TLS handshake record begins with content type 0x16. Together with the missing SECRET, this
    // shows the early text never left in plaintext.
    EXPECT_EQ(Got[0], '\x16') << "a ClientHello first";
    EXPECT_EQ(Got.find("SECRET"), std::string::npos);
  }
}

// The plain echo server sends the ClientHello back: a TLS record, but no answer.
TEST_F(TlsPeers, EchoOfTheClientHelloIsAFailedHandshake) {
  if (P.PlainEcho == 0) GTEST_SKIP() << "no plain echo server (scripts/proxies start)";
  TlsClient L;
  L.S.SetTlsCaFile(P.Ca);
  L.ConnectTo("127.0.0.1", P.PlainEcho);
  ASSERT_TRUE(RunUntil([&] { return L.Closed(); }, 10000)) << ::testing::PrintToString(L.Log);
  EXPECT_EQ(L.S.TlsError(), kTlsErrHandshake);
  // Only the prefix is fixed; the reason in parentheses comes from OpenSSL.
  EXPECT_EQ(L.S.TlsErrorText().rfind("TLS: handshake with 127.0.0.1 failed (", 0), 0u) << L.S.TlsErrorText();
  EXPECT_EQ(L.DataEvents, 0);
}

TEST_F(TlsPeers, UnreadableCaFileIsASetupFailure) {
  TlsClient L;
  L.S.SetTlsCaFile("/nonexistent/zorniak-ca.pem");
  L.ConnectTo("127.0.0.1", P.Echo);
  ASSERT_TRUE(RunUntil([&] { return L.Closed(); }, 10000));
  EXPECT_EQ(L.S.TlsError(), kTlsErrSetup);
  EXPECT_NE(L.S.TlsErrorText().find("/nonexistent/zorniak-ca.pem"), std::string::npos) << L.S.TlsErrorText();
  // A local setup failure is reported the same way as a refused peer: through OnSessionConnected
  // carrying the error code.
  EXPECT_EQ(L.Log.front(), "connected " + std::to_string(kTlsErrSetup));
}

// ---------------------------------------------------------------- through SOCKS 5

TEST_F(TlsPeers, ThroughDante) {
  // Both the port and the password are needed, because one case authenticates with them.
  if (P.Dante == 0 || P.SocksPassword.empty()) {
    if (testsupport::ServicesRequired()) FAIL() << "the SOCKS proxies are not running (scripts/proxies start)";
    GTEST_SKIP() << "the SOCKS proxies are not running";
  }
  struct Case {
    const char* Name;
    int Peers::*Port;
    bool Auth;
    const char* Target;
  };
  const Case kCases[] = {
      {"no auth, by address", &Peers::DanteNoAuth, false, "127.0.0.1"},
      {"user/password, by name", &Peers::Dante, true, "localhost"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    TlsClient L;
    L.S.SetTlsCaFile(P.Ca);
    L.S.SetSocksServer("127.0.0.1");
    L.S.SetSocksPort(std::to_string(P.*C.Port));
    L.S.SetSocksLevel("5");
    if (C.Auth) {
      L.S.SetSocksAuthentication(socksAuthenticateUsercode);
      L.S.SetSocksUsercode(P.SocksUser);
      L.S.SetSocksPassword(P.SocksPassword);
    }
    // The proxy must report success first; the TLS handshake with the target then runs through the
    // tunnel, and OnSessionConnected follows.
    L.S.OnSocksConnected = [&](TObject*, std::uint16_t E) { L.Log.push_back("socks-connected " + std::to_string(E)); };
    L.ConnectTo(C.Target, P.Echo);
    // Waits for both events, the SOCKS success and the TLS connect, before comparing the log.
    ASSERT_TRUE(RunUntil([&] { return L.Log.size() >= 2; }, 10000)) << ::testing::PrintToString(L.Log);
    ASSERT_EQ(L.Log, (Strings{"socks-connected 0", "connected 0"})) << L.S.TlsErrorText();
    EXPECT_TRUE(L.S.TlsActive());
    const std::string Body = RandomBytes(100000, 7);
    L.S.Send(Body.data(), static_cast<int>(Body.size()));
    ASSERT_TRUE(RunUntil([&] { return L.Data.size() >= Body.size() || L.Closed(); }, 20000));
    EXPECT_TRUE(L.Data == Body);
    L.S.Close();
    EXPECT_EQ(L.Log.back(), "closed 0");
  }
}

// ---------------------------------------------------------------- STARTTLS and the close

TEST_F(TlsPeers, StartTlsOverAPlainSession) {
  TestPeer Peer;
  Seen S;
  const std::string Dir = P.CertDir;
  Peer.Serve([&](int Fd) {
    SetTimeouts(Fd, 10);
    TestPeer::WriteAll(Fd, "200 plain\r\n");
    std::string Cmd;
    char C;
    while (Cmd.find('\n') == std::string::npos && ::recv(Fd, &C, 1, 0) == 1) Cmd.push_back(C);
    // A line slipped in after the reply, in the same packet: it was never
    // protected and must not pass for an answer from inside TLS.
    TestPeer::WriteAll(Fd, "382 go ahead\r\n211 injected\r\n");
    // TLS starts on the same descriptor that carried the plaintext exchange.
    ServerTls T(Fd, Dir, "server");
    std::string Line;
    if (T.Accept()) {
      Line = T.ReadLine();
      const std::string Reply = "echo " + Line;
      SSL_write(T.Ssl, Reply.data(), static_cast<int>(Reply.size()));
    }
    // Waits for the client's Close after the echo, recording whether it sent close_notify.
    const std::string End = T.ReadEnd();
    std::lock_guard<std::mutex> G(S.M);
    S.Bytes = Cmd + Line;
    S.Note = End;
  });
  TlsClient L;
  // The session starts in plaintext. The CA is still set, because the later StartTls verifies the
  // server against it.
  L.S.SetTlsEnabled(false);
  L.S.SetTlsCaFile(P.Ca);
  L.S.SetLineMode(true);
  L.LineEvents = true;
  L.S.OnTlsDone = [&](TObject*, std::uint16_t E) {
    L.Log.push_back("tls-done " + std::to_string(E));
    // The secret goes out only after a successful handshake, so the server records it as received
    // inside TLS.
    if (E == 0) L.S.SendText("secret line\r\n");
  };
  L.S.OnDataAvailable = [&](TObject*, std::uint16_t) {
    const std::string Line = L.S.ReceiveText();
    if (Line.empty()) return;
    L.Log.push_back("data " + Line);
    if (Line.rfind("200", 0) == 0) L.S.SendText("STARTTLS\r\n");
    // StartTls is called on the 382 line. The 211 line that followed in the same read must be
    // dropped, not delivered once TLS is active.
    if (Line.rfind("382", 0) == 0) L.S.StartTls();
    if (Line.rfind("echo", 0) == 0) L.S.Close();
  };
  L.ConnectTo("127.0.0.1", Peer.Port());
  ASSERT_TRUE(RunUntil([&] { return L.Closed(); }, 10000)) << ::testing::PrintToString(L.Log);
  Peer.Join();
  // No "data 211 injected" entry: the plaintext that came after the 382 reply never reaches the
  // application.
  EXPECT_EQ(L.Log, (Strings{"connected 0", "data 200 plain\r\n", "data 382 go ahead\r\n", "tls-done 0",
                            "data echo secret line\r\n", "closed 0"}));
  EXPECT_EQ(S.Bytes, "STARTTLS\r\nsecret line\r\n");
  EXPECT_EQ(S.Note, "close_notify");
  // StartTls needs a connected session and throws once the socket has closed.
  EXPECT_THROW(L.S.StartTls(), ESocketException) << "not connected any more";
}

TEST_F(TlsPeers, StartTlsWithAPlainTextServerClosesTheSession) {
  TestPeer Peer;
  std::string Got;
  Peer.Serve([&](int Fd) {
    SetTimeouts(Fd, 10);
    TestPeer::WriteAll(Fd, "382 go ahead\r\n");
    char Buf[512];
    // Records only the first byte the client sends after 382, which must open a TLS handshake
    // record.
    if (::recv(Fd, Buf, sizeof Buf, 0) > 0) Got.assign(1, Buf[0]);
    // A plaintext reply in place of a ServerHello; the client quotes it in its error text.
    TestPeer::WriteAll(Fd, "500 what?\r\n");
    TestPeer::ReadAll(Fd);
  });
  TlsClient L;
  L.S.SetTlsEnabled(false);
  L.S.SetTlsCaFile(P.Ca);
  L.S.SetLineMode(true);
  L.LineEvents = true;
  L.S.OnDataAvailable = [&](TObject*, std::uint16_t) {
    const std::string Line = L.S.ReceiveText();
    L.Log.push_back("data " + Line);
    if (Line.rfind("382", 0) == 0) L.S.StartTls();
  };
  L.ConnectTo("127.0.0.1", Peer.Port());
  ASSERT_TRUE(RunUntil([&] { return L.Closed(); }, 10000)) << ::testing::PrintToString(L.Log);
  Peer.Join();
  const std::string Code = std::to_string(kTlsErrHandshake);
  // A failed STARTTLS handshake reports its code through OnTlsDone and then closes the session
  // with the same code.
  EXPECT_EQ(L.Log, (Strings{"connected 0", "data 382 go ahead\r\n", "tls-done " + Code, "closed " + Code}));
  EXPECT_EQ(L.S.TlsErrorText(), "TLS: the server does not speak TLS (it sent \"500 what?\")");
  EXPECT_EQ(Got, "\x16");
}

// Close ends the session with a close_notify before the TCP close; Abort does not.
TEST_F(TlsPeers, CloseSendsCloseNotifyAbortDoesNot) {
  struct Case {
    const char* Name;
    bool Abort;
    const char* End;
  };
  const Case kCases[] = {{"Close", false, "close_notify"}, {"Abort", true, "no close_notify"}};
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    TestPeer Peer;
    Seen S;
    const std::string Dir = P.CertDir;
    Peer.Serve([&](int Fd) {
      SetTimeouts(Fd, 10);
      ServerTls T(Fd, Dir, "server");
      std::string End = "handshake failed";
      if (T.Accept()) {
        SSL_write(T.Ssl, "hello\r\n", 7);
        End = T.ReadEnd();
      }
      std::lock_guard<std::mutex> G(S.M);
      S.Note = End;
    });
    TlsClient L;
    L.S.SetTlsCaFile(P.Ca);
    L.ConnectTo("127.0.0.1", Peer.Port());
    // Waiting for the peer's line makes sure the handshake has finished before Close or Abort.
    ASSERT_TRUE(RunUntil([&] { return L.Data == "hello\r\n" || L.Closed(); }, 10000))
        << ::testing::PrintToString(L.Log);
    if (C.Abort)
      L.S.Abort();
    else
      L.S.Close();
    Peer.Join();
    EXPECT_EQ(S.Note, C.End);
    // Abort also logs "closed 0": it only skips the close_notify.
    EXPECT_EQ(L.Log, (Strings{"connected 0", "closed 0"}));
  }
}

// The peer's close_notify ends the session: the data before it is read first,
// then OnSessionClosed fires once.
TEST_F(TlsPeers, PeerCloseNotifyEndsTheSessionAfterItsData) {
  TestPeer Peer;
  const std::string Dir = P.CertDir;
  Peer.Serve([&](int Fd) {
    SetTimeouts(Fd, 10);
    ServerTls T(Fd, Dir, "server");
    if (!T.Accept()) return;
    SSL_write(T.Ssl, "bye\r\n", 5);
    // Sends close_notify after the data, then keeps the descriptor open until the client closes,
    // so the client reads the alert instead of a bare TCP close.
    SSL_shutdown(T.Ssl);
    char Buf[64];
    while (::recv(Fd, Buf, sizeof Buf, 0) > 0) {
    }
  });
  TlsClient L;
  L.S.SetTlsCaFile(P.Ca);
  L.ConnectTo("127.0.0.1", Peer.Port());
  ASSERT_TRUE(RunUntil([&] { return L.Closed(); }, 10000)) << ::testing::PrintToString(L.Log);
  // Extra loop time after the close lets a second OnSessionClosed show up in the log check below.
  RunFor(100);
  Peer.Join();
  EXPECT_EQ(L.Data, "bye\r\n");
  EXPECT_EQ(L.Log, (Strings{"connected 0", "closed 0"}));
}

}  // namespace
