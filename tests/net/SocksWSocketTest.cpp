// The SOCKS layer against a scripted loopback proxy, for what real proxies
// will not do: replies split over reads, data behind the final reply, every
// failure code, slow and vanishing authentication answers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "net/SocksTestUtil.h"
#include "net/TestPeer.h"
#include "support/EventLoop.h"

using namespace sockstest;
using testsupport::RunFor;
using testsupport::RunUntil;

namespace {

using Strings = std::vector<std::string>;

// Reply layout is VER, REP=0, RSV, ATYP=1, four address bytes, then the port high byte first: 0x04
// * 256 + 0x38 = 1080.
const std::string kV5Ok = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});  // bound 127.0.0.1:1080

// The version 5 connect request for Addr:Port, as the proxy must receive it.
std::string V5Request(const std::string& Addr, int Port) {
  // One length byte limits Addr to 255 bytes; port 119 splits into 0, 119 and 0x1234 into 0x12,
  // 0x34.
  return Bytes({5, 1, 0, 3, static_cast<int>(Addr.size())}) + Addr + Bytes({Port >> 8, Port & 0xFF});
}

// Method selection without authentication, then the connect request.
std::string V5Handshake(int Fd, const std::string& Addr, int Port) {
  // The three bytes are the method request; the proxy always answers method 0, so no credentials
  // follow and the next bytes read are the connect request, whose size is taken from V5Request.
  std::string Got = ReadExact(Fd, 3);
  TestPeer::WriteAll(Fd, Bytes({5, 0}));
  return Got + ReadExact(Fd, V5Request(Addr, Port).size());
}

// ---------------------------------------------------------------- properties

TEST(SocksProperties, LevelIsStoredInUpperCaseAndOthersAreRefused) {
  // A fresh socket reports level 5, and lowercase 4a is stored as 4A. After each refused text the
  // level is still the last accepted one, 4.
  TWSocket S(nullptr);
  EXPECT_EQ(S.SocksLevel(), "5");
  S.SetSocksLevel("4a");
  EXPECT_EQ(S.SocksLevel(), "4A");
  S.SetSocksLevel("4");
  EXPECT_EQ(S.SocksLevel(), "4");
  for (const char* Bad : {"6", "", "4b", " 5", "5 "}) {
    try {
      S.SetSocksLevel(Bad);
      ADD_FAILURE() << "accepted level '" << Bad << "'";
    } catch (const ESocketException& E) {
      EXPECT_EQ(E.Message(), "Invalid socks level. Must be 4, 4A or 5.");
    }
    EXPECT_EQ(S.SocksLevel(), "4");
  }
}

TEST(SocksProperties, ServerAndPortAreTrimmedAndResetAfterEveryClose) {
  TestPeer Peer;
  Peer.Serve([](int Fd) {
    V5Handshake(Fd, "10.0.0.1", 119);
    TestPeer::WriteAll(Fd, kV5Ok);
    // Holds the proxy side open until the client closes or the five-second read timeout passes, so
    // the proxy does not end the session.
    ReadExact(Fd, 1);
  });
  LoggedSocket L;
  L.S.SetSocksServer("  127.0.0.1 ");
  EXPECT_EQ(L.S.SocksServer(), "127.0.0.1");
  L.S.SetSocksPort(" " + std::to_string(Peer.Port()) + " ");
  EXPECT_EQ(L.S.SocksPort(), std::to_string(Peer.Port()));
  L.S.SetSocksLevel("5");
  L.S.SetSocksUsercode("user");
  L.S.SetSocksPassword("secret");
  L.S.SetSocksAuthentication(socksAuthenticateUsercode);
  // The second setting replaces the first; the proxy script never asks for credentials in any
  // case.
  L.S.SetSocksAuthentication(socksNoAuthentication);
  L.ConnectTo("10.0.0.1", 119);
  // Waits until the proxy's reply has been judged and the application has heard of the connection.
  ASSERT_TRUE(RunUntil([&] { return L.S.State() == wsConnected && !L.Log.empty() && L.Log.back() == "connected 0"; }))
      << ::testing::PrintToString(L.Log);

  struct Refusal { std::function<void()> Set; const char* Text; };
  // Each setter must throw while the socket is connected, and none of them may take effect, as the
  // server check after the loop shows.
  std::vector<Refusal> Refusals = {
      {[&] { L.S.SetSocksServer("127.0.0.2"); }, "Can't change socks server if not closed"},
      {[&] { L.S.SetSocksPort("1"); }, "Can't change socks port if not closed"},
      {[&] { L.S.SetSocksLevel("4"); }, "Can't change socks level if not closed"},
  };
  for (auto& R : Refusals) {
    try {
      R.Set();
      ADD_FAILURE() << "no refusal for: " << R.Text;
    } catch (const ESocketException& E) {
      EXPECT_EQ(E.Message(), R.Text);
    }
  }
  EXPECT_EQ(L.S.SocksServer(), "127.0.0.1");

  // Close clears the proxy server and port and puts the level back to 5, so a later Connect on the
  // same object is direct unless the proxy is set again.
  L.S.Close();
  EXPECT_EQ(L.S.SocksServer(), "");
  EXPECT_EQ(L.S.SocksPort(), "");
  EXPECT_EQ(L.S.SocksLevel(), "5");
  EXPECT_EQ(L.S.SocksUsercode(), "user") << "user code and password survive a close";
  EXPECT_EQ(L.S.SocksPassword(), "secret");
}

TEST(SocksProperties, ListenAndNonTcpAreRefusedThroughAProxy) {
  TWSocket S(nullptr);
  S.SetSocksServer("127.0.0.1");
  S.SetSocksPort("1080");
  S.SetAddr("127.0.0.1");
  S.SetPort("0");
  try {
    // With a proxy server set, Listen is refused, and so is a Connect with any protocol other than
    // tcp; neither leaves the socket open.
    S.Listen();
    ADD_FAILURE() << "listen through a proxy accepted";
  } catch (const ESocketException& E) {
    EXPECT_EQ(E.Message(), "Listening is not supported thru socks server");
  }
  S.SetProto("udp");
  try {
    S.Connect();
    ADD_FAILURE() << "udp through a proxy accepted";
  } catch (const ESocketException& E) {
    EXPECT_EQ(E.Message(), "tcp is the only protocol supported thru socks server");
  }
  EXPECT_EQ(S.State(), wsClosed);
}

// Requests are built in 128-byte buffers; what would not fit is refused at
// Connect, and the refusal never carries the password.
TEST(SocksProperties, RequestsThatWouldOverrunTheirBufferAreRefused) {
  // The password is 103 bytes. A version 5 connect request takes 7 bytes beside the host name, so
  // 7 + 121 = 128 fits and 122 does not; the login request takes 3 bytes beside user and password,
  // so the user may have 128 - 3 - 103 = 22 bytes.
  const std::string Password = "pw-" + std::string(100, 'p');
  struct Case { const char* Level; bool Auth; std::string User, Addr; bool Refused; };
  // Version 4A needs 10 bytes beside user and host (8 header bytes and two NULs): 100 + 18 + 10 =
  // 128. Version 4 needs 9 beside the user: 119 + 9 = 128.
  const std::vector<Case> Cases = {
      {"5", false, "", std::string(121, 'h'), false},
      {"5", false, "", std::string(122, 'h'), true},
      {"5", true, std::string(125 - Password.size(), 'u'), "h", false},
      {"5", true, std::string(126 - Password.size(), 'u'), "h", true},
      {"5", false, std::string(200, 'u'), "h", false},  // no authentication: the user code is not sent
      {"4A", false, std::string(100, 'u'), std::string(18, 'h'), false},
      {"4A", false, std::string(100, 'u'), std::string(19, 'h'), true},
      {"4", false, std::string(119, 'u'), "127.0.0.1", false},
      {"4", false, std::string(120, 'u'), "127.0.0.1", true},
  };
  // Nothing listens on this port, so an accepted Connect fails only later, while a refusal comes
  // synchronously from Connect itself.
  const int Closed = TestPeer::ClosedPort();
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Level) + " user " + std::to_string(C.User.size()) + " host " + std::to_string(C.Addr.size()));
    LoggedSocket L;
    L.Via("127.0.0.1", Closed, C.Level);
    L.S.SetSocksUsercode(C.User);
    L.S.SetSocksPassword(Password);
    L.S.SetSocksAuthentication(C.Auth ? socksAuthenticateUsercode : socksNoAuthentication);
    std::string Error;
    try {
      L.ConnectTo(C.Addr, 119);
    } catch (const ESocketException& E) {
      Error = E.Message();
    }
    EXPECT_EQ(!Error.empty(), C.Refused) << Error;
    // Also holds for accepted cases, where Error stays empty.
    EXPECT_EQ(Error.find(Password), std::string::npos);
    if (C.Refused) {
      EXPECT_EQ(Error.rfind("connect: ", 0), 0u) << Error;
      EXPECT_EQ(L.S.State(), wsClosed);
    } else {
      // Abort drops the pending connection to the closed port before the next case builds a new
      // socket.
      L.S.Abort();
    }
  }
}

// Fields longer than a SOCKS length byte holds (255) never reach the wire:
// the buffer limit refuses them first, with the same texts.
TEST(SocksProperties, FieldsBeyondALengthByteAreRefusedAtConnect) {
  // 256 bytes is one more than a length byte holds; the expected texts show that the 128-byte
  // buffer limits, not 255, decide each refusal.
  const std::string Long(256, 'x');
  struct Case { const char* Level; bool Auth; std::string User, Password, Addr; const char* Error; };
  const std::vector<Case> Cases = {
      {"5", false, "", "", Long, "connect: socks host name too long (at most 121 bytes)"},
      {"5", true, Long, "pw", "h", "connect: socks user code and password too long (at most 125 bytes together)"},
      {"5", true, "u", Long, "h", "connect: socks user code and password too long (at most 125 bytes together)"},
      {"4A", false, "", "", Long, "connect: socks user code and host name too long (at most 118 bytes together)"},
      {"4A", false, Long, "", "h", "connect: socks user code and host name too long (at most 118 bytes together)"},
      {"4", false, Long, "", "127.0.0.1", "connect: socks user code too long (at most 119 bytes)"},
  };
  const int Closed = TestPeer::ClosedPort();
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Level) + " user " + std::to_string(C.User.size()) + " password " +
                 std::to_string(C.Password.size()) + " host " + std::to_string(C.Addr.size()));
    LoggedSocket L;
    L.Via("127.0.0.1", Closed, C.Level);
    L.S.SetSocksUsercode(C.User);
    L.S.SetSocksPassword(C.Password);
    L.S.SetSocksAuthentication(C.Auth ? socksAuthenticateUsercode : socksNoAuthentication);
    try {
      L.ConnectTo(C.Addr, 119);
      // Only reached on a wrong acceptance; Abort keeps the pending connect from outliving the
      // case.
      ADD_FAILURE() << "accepted";
      L.S.Abort();
    } catch (const ESocketException& E) {
      EXPECT_EQ(E.Message(), C.Error);
    }
    EXPECT_EQ(L.S.State(), wsClosed);
  }
}

// ---------------------------------------------------------------- success paths

// Replies arriving in pieces are assembled before they are judged; the bound
// address and port come from the final reply, whatever its address type.
TEST(SocksNegotiation, Version5RepliesSplitOverReadsAreAssembled) {
  // The 200-byte bound name, split 150 + 50 across two writes, must come back whole from
  // SocksBoundAddr.
  const std::string LongName(200, 'b');
  struct Case { const char* Name; Strings Pieces; const char* BoundAddr; const char* BoundPort; };
  // The name reply ends in 0x12, 0x34, so the bound port is 0x1234 = 4660; the long one ends in 0,
  // 80. A null BoundAddr means the expected address is LongName.
  const std::vector<Case> Cases = {
      {"ipv4 in two reads", {kV5Ok.substr(0, 3), kV5Ok.substr(3)}, "127.0.0.1", "1080"},
      {"ipv4 one byte at a time",
       [] { Strings P; for (char C : kV5Ok) P.push_back(std::string(1, C)); return P; }(), "127.0.0.1", "1080"},
      {"name", {Bytes({5, 0, 0, 3, 9}) + "proxy.lan", Bytes({0x12, 0x34})}, "proxy.lan", "4660"},
      {"name longer than 120 bytes", {Bytes({5, 0, 0, 3, 200}) + LongName.substr(0, 150), LongName.substr(150) + Bytes({0, 80})},
       nullptr, "80"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Request;
    TestPeer Peer;
    Peer.Serve([&](int Fd) {
      Request = V5Handshake(Fd, "news.example", 119);
      // The pauses between pieces give the client time to read each piece on its own; the final
      // pause comes before the application data.
      for (const std::string& P : C.Pieces) {
        TestPeer::WriteAll(Fd, P);
        Pause(30);
      }
      Pause(30);
      TestPeer::WriteAll(Fd, "200 hello\r\n");
      ReadExact(Fd, 1);
    });
    LoggedSocket L;
    L.Via("127.0.0.1", Peer.Port(), "5");
    L.ConnectTo("news.example", 119);
    ASSERT_TRUE(RunUntil([&] { return L.Data == "200 hello\r\n"; }));
    // No data event comes from the reply bytes themselves; the count 11 is the length of the line
    // sent after the reply.
    EXPECT_EQ(L.Log, (Strings{"socks-connected 0", "connected 0", "data 11 200 hello\r\n"}));
    EXPECT_EQ(Request, Bytes({5, 1, 0}) + V5Request("news.example", 119));
    EXPECT_EQ(L.S.SocksBoundAddr(), C.BoundAddr ? std::string(C.BoundAddr) : LongName);
    EXPECT_EQ(L.S.SocksBoundPort(), C.BoundPort);
    L.S.Close();
    Peer.Join();
  }
}

// OnSocksConnected fires before any byte is sent; the application hears of
// the connection only after the proxy's final reply.
TEST(SocksNegotiation, SocksConnectedComesBeforeTheRequestAndConnectedAfterTheReply) {
  TestPeer Peer;
  std::atomic<bool> Replied{false};
  Peer.Serve([&](int Fd) {
    V5Handshake(Fd, "127.0.0.1", 7);
    // Replied is set before the reply goes out, and the pause leaves 100 ms in which a premature
    // connected event would be logged with Replied still false.
    Pause(100);
    Replied = true;
    TestPeer::WriteAll(Fd, kV5Ok);
    ReadExact(Fd, 1);
  });
  LoggedSocket L;
  L.Via("127.0.0.1", Peer.Port(), "5");
  L.ConnectTo("127.0.0.1", 7);
  ASSERT_TRUE(RunUntil([&] { return L.Log.size() >= 2; }));
  EXPECT_TRUE(Replied.load()) << "connected before the proxy replied: " << L.Log.back();
  EXPECT_EQ(L.Log, (Strings{"socks-connected 0", "connected 0"}));
  L.S.Close();
}

// Five bytes of application data in the same read as the final reply come
// first, before anything the socket holds, and are not stranded when the
// reader takes them a little at a time.
TEST(SocksNegotiation, BytesBehindTheReplyAreServedBeforeTheSocket) {
  // A read size of 2 makes the reader take the five held bytes over three events.
  for (int ReadSize : {8192, 2}) {
    SCOPED_TRACE("read size " + std::to_string(ReadSize));
    TestPeer Peer;
    Peer.Serve([&](int Fd) {
      V5Handshake(Fd, "127.0.0.1", 119);
      TestPeer::WriteAll(Fd, kV5Ok + "hello");
      // The word world is sent only after the client writes go, so those five bytes reach the
      // socket only after the held ones have all been read.
      if (ReadExact(Fd, 2) == "go") TestPeer::WriteAll(Fd, "world");
      ReadExact(Fd, 1);
    });
    LoggedSocket L;
    L.ReadSize = ReadSize;
    L.Via("127.0.0.1", Peer.Port(), "5");
    L.ConnectTo("127.0.0.1", 119);
    ASSERT_TRUE(RunUntil([&] { return L.Data.size() >= 5; }));
    EXPECT_EQ(L.Data, "hello");
    ASSERT_GE(L.Log.size(), 3u);
    EXPECT_EQ(L.Log[1], "connected 0");
    // With read size 2 the first event gets he, but RcvdCount already reports all 5 held bytes.
    EXPECT_EQ(L.Log[2], ReadSize >= 5 ? "data 5 hello" : "data 5 he");
    // Once all five held bytes were taken, nothing is counted as waiting.
    EXPECT_EQ(L.S.RcvdCount(), 0);
    L.S.SendText("go");
    ASSERT_TRUE(RunUntil([&] { return L.Data == "helloworld"; }));
    // ReadCount counts the held bytes as read: 5 for hello plus 5 for world.
    EXPECT_EQ(L.S.ReadCount(), 10);
    L.S.Close();
  }
}

// The platform reports a close only once the socket is empty, so the order
// matters where bytes wait elsewhere: held by the SOCKS layer behind its
// reply when the proxy closes, or still unread when a close notice is
// handled ahead of the read notice. Either way they reach the reader before
// OnSessionClosed.
TEST(SocksNegotiation, BytesStillWaitingWhenTheCloseIsHandledComeBeforeIt) {
  for (bool ViaSocks : {true, false}) {
    SCOPED_TRACE(ViaSocks ? "held by the SOCKS layer" : "unread in the socket");
    std::atomic<bool> Go{false}, Sent{false};
    TestPeer Peer;
    Peer.Serve([&](int Fd) {
      if (ViaSocks) {
        V5Handshake(Fd, "127.0.0.1", 119);
        TestPeer::WriteAll(Fd, kV5Ok + "hello");
        return;  // the proxy closes behind its reply
      }
      while (!Go) Pause(5);
      TestPeer::WriteAll(Fd, "hello");
      Sent = true;
      ReadExact(Fd, 1);
    });
    LoggedSocket L;
    if (ViaSocks) {
      // The reader takes nothing while the reply is handled, so the bytes
      // are still held when the close arrives.
      auto Reader = L.S.OnDataAvailable;
      bool Skipped = false;
      // The first data event takes nothing and logs not now; Skipped is this lambda's own copy,
      // kept across calls because the lambda is mutable.
      L.S.OnDataAvailable = [&L, Reader, Skipped](TObject* S, std::uint16_t E) mutable {
        if (!Skipped) {
          Skipped = true;
          L.Log.push_back("not now");
          return;
        }
        Reader(S, E);
      };
      L.Via("127.0.0.1", Peer.Port(), "5");
      L.ConnectTo("127.0.0.1", 119);
    } else {
      // Direct connection to the peer; waiting for the first log entry means the connect event has
      // been handled before the peer is told to write.
      L.ConnectTo("127.0.0.1", Peer.Port());
      ASSERT_TRUE(RunUntil([&] { return !L.Log.empty(); }));
      Go = true;
      while (!Sent) Pause(5);
      // Gives the bytes time to arrive in the socket before the synthetic close notice is
      // delivered.
      Pause(50);
      // The close notice, handed over before the loop has seen the bytes.
      SendMessage(L.S.Handle(), WM_SOCKET_EVENT, static_cast<WPARAM>(L.S.HSocket()),
                  MakeLong(static_cast<std::uint16_t>(winsock::FD_CLOSE), 0));
    }
    ASSERT_TRUE(RunUntil([&] { return L.Closed(); }));
    // Lets any event due after the close be logged before the order is checked.
    RunFor(50);
    EXPECT_EQ(L.Data, "hello");
    // Gives the index of E in the log, or the log size when E is absent, so a missing entry sorts
    // last and fails the comparison.
    const auto At = [&](const std::string& E) { return std::find(L.Log.begin(), L.Log.end(), E) - L.Log.begin(); };
    EXPECT_LT(At("data 5 hello"), At("closed 0")) << ::testing::PrintToString(L.Log);
    if (ViaSocks) {
      EXPECT_LT(At("not now"), At("data 5 hello"));
    }
  }
}

TEST(SocksNegotiation, LineModeThroughTheProxyGetsTheBytesBehindTheReplyAsLines) {
  TestPeer Peer;
  Peer.Serve([&](int Fd) {
    V5Handshake(Fd, "127.0.0.1", 119);
    // The held bytes end in the partial line li, which must wait for ne2 from a later read; each
    // line event has count 7.
    TestPeer::WriteAll(Fd, kV5Ok + "line1\r\nli");
    Pause(50);
    TestPeer::WriteAll(Fd, "ne2\r\n");
    ReadExact(Fd, 1);
  });
  LoggedSocket L;
  L.S.SetLineMode(true);
  L.Via("127.0.0.1", Peer.Port(), "5");
  L.ConnectTo("127.0.0.1", 119);
  ASSERT_TRUE(RunUntil([&] { return L.Data == "line1\r\nline2\r\n"; }));
  EXPECT_EQ(L.Log, (Strings{"socks-connected 0", "connected 0", "data 7 line1\r\n", "data 7 line2\r\n"}));
  L.S.Close();
}

TEST(SocksNegotiation, Version4And4ARequestsCarryTheTargetAndUserId) {
  struct Case { const char* Level; std::string Addr; std::string Expected; };
  const std::vector<Case> Cases = {
      {"4", "127.0.0.2", Bytes({4, 1, 0, 119, 127, 0, 0, 2}) + "fred" + Bytes({0})},
      {"4A", "news.example", Bytes({4, 1, 0, 119, 0, 0, 0, 1}) + "fred" + Bytes({0}) + "news.example" + Bytes({0})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Level);
    std::string Request;
    TestPeer Peer;
    Peer.Serve([&](int Fd) {
      Request = ReadExact(Fd, C.Expected.size());
      // The 8-byte version 4 reply is sent as 3 bytes then 5, with the data right behind it.
      TestPeer::WriteAll(Fd, Bytes({0, 90, 0}));  // a reply in two reads
      Pause(30);
      TestPeer::WriteAll(Fd, Bytes({0, 0, 0, 0, 0}) + "data");
      ReadExact(Fd, 1);
    });
    LoggedSocket L;
    L.Via("127.0.0.1", Peer.Port(), C.Level);
    L.S.SetSocksUsercode("fred");
    L.ConnectTo(C.Addr, 119);
    ASSERT_TRUE(RunUntil([&] { return L.Data == "data"; }));
    EXPECT_EQ(Request, C.Expected);
    EXPECT_EQ(L.Log.at(0), "socks-connected 0");
    EXPECT_EQ(L.Log.at(1), "connected 0");
    L.S.Close();
  }
}

// ---------------------------------------------------------------- authentication

TEST(SocksAuthentication, CredentialsAreSentAndAnAnswerOneByteAtATimeIsAccepted) {
  std::string Got;
  TestPeer Peer;
  Peer.Serve([&](int Fd) {
    Got = ReadExact(Fd, 3);
    TestPeer::WriteAll(Fd, Bytes({5, 2}));
    // The credential request is 1, length 4, user, length 6, password: 3 + 4 + 6 bytes.
    Got += ReadExact(Fd, 3 + 4 + 6);
    TestPeer::WriteAll(Fd, Bytes({1}));
    // The gap splits the two-byte answer across reads; it must be assembled before it is judged.
    Pause(80);
    TestPeer::WriteAll(Fd, Bytes({0}));
    Got += ReadExact(Fd, V5Request("127.0.0.1", 119).size());
    TestPeer::WriteAll(Fd, kV5Ok);
    ReadExact(Fd, 1);
  });
  LoggedSocket L;
  L.ViaWithLogin(Peer.Port());
  L.ConnectTo("127.0.0.1", 119);
  ASSERT_TRUE(RunUntil([&] { return L.Log.size() >= 4; }));
  EXPECT_EQ(L.Log, (Strings{"socks-connected 0", "auth begin", "auth accepted", "connected 0"}));
  EXPECT_EQ(Got, Bytes({5, 1, 2}) + Bytes({1, 4}) + "user" + Bytes({6}) + "s3cret" + V5Request("127.0.0.1", 119));
  L.S.Close();
}

TEST(SocksAuthentication, ProxyChoosingNoAuthenticationIsReportedAsSkipped) {
  TestPeer Peer;
  Peer.Serve([&](int Fd) {
    ReadExact(Fd, 3);
    // Method 0 is chosen although the password method was offered: no credentials are sent and the
    // state is reported as skipped.
    TestPeer::WriteAll(Fd, Bytes({5, 0}));
    ReadExact(Fd, V5Request("127.0.0.1", 119).size());
    TestPeer::WriteAll(Fd, kV5Ok);
    ReadExact(Fd, 1);
  });
  LoggedSocket L;
  L.ViaWithLogin(Peer.Port());
  L.ConnectTo("127.0.0.1", 119);
  ASSERT_TRUE(RunUntil([&] { return L.Log.size() >= 3; }));
  EXPECT_EQ(L.Log, (Strings{"socks-connected 0", "auth skipped", "connected 0"}));
  L.S.Close();
}

// A proxy that asks for credentials that were never offered gets none.
TEST(SocksAuthentication, UnofferedPasswordMethodIsRefusedWithoutSendingCredentials) {
  std::string AfterMethod;
  TestPeer Peer;
  Peer.Serve([&](int Fd) {
    ReadExact(Fd, 3);
    // Asks for method 2 when only method 0 was offered; AfterMethod must stay empty, so no
    // credentials may follow.
    TestPeer::WriteAll(Fd, Bytes({5, 2}));
    AfterMethod = TestPeer::ReadAll(Fd);
  });
  LoggedSocket L;
  L.Via("127.0.0.1", Peer.Port(), "5");
  L.S.SetSocksUsercode("user");
  L.S.SetSocksPassword("s3cret");
  L.ConnectTo("127.0.0.1", 119);
  ASSERT_TRUE(RunUntil([&] { return L.Closed(); }));
  Peer.Join();
  // The error code reaches both the connected and the closed event.
  EXPECT_EQ(L.Log, (Strings{"socks-connected 0", "socks-error 20003 authentification method not acceptable",
                            "connected 20003", "closed 20003"}));
  EXPECT_EQ(AfterMethod, "");
}

TEST(SocksAuthentication, ProxyClosingDuringAuthenticationGivesRejectedBeforeClosed) {
  TestPeer Peer;
  Peer.Serve([&](int Fd) {
    ReadExact(Fd, 3);
    TestPeer::WriteAll(Fd, Bytes({5, 2}));
    // The proxy reads the credentials and closes without answering; this gives rejected, then
    // closed 0, with no socks-error event.
    ReadExact(Fd, 3 + 4 + 6);
  });
  LoggedSocket L;
  L.ViaWithLogin(Peer.Port());
  L.ConnectTo("127.0.0.1", 119);
  ASSERT_TRUE(RunUntil([&] { return L.Closed(); }));
  RunFor(30);
  EXPECT_EQ(L.Log, (Strings{"socks-connected 0", "auth begin", "auth rejected", "closed 0"}));
  EXPECT_EQ(L.S.State(), wsClosed);
}

// ---------------------------------------------------------------- failures

struct FailureCase {
  const char* Name;
  const char* Level;
  bool Auth;                           // the password method is offered
  std::function<void(int Fd)> Proxy;  // after the method selection (version 5)
  std::int32_t Code;
  std::string Text;
  // AuthBegins adds the auth begin entry expected between socks-connected and the error.
  bool AuthBegins = false;
};

void RunFailure(const FailureCase& C, const std::string& Addr = "127.0.0.1") {
  SCOPED_TRACE(C.Name);
  TestPeer Peer;
  Peer.Serve([&](int Fd) {
    // With Auth the proxy script makes its own method choice; without it the no-authentication
    // answer is given here. Version 4 scripts start on the request.
    if (std::string(C.Level) == "5") {
      ReadExact(Fd, 3);
      if (!C.Auth) TestPeer::WriteAll(Fd, Bytes({5, 0}));
    }
    C.Proxy(Fd);
    ReadExact(Fd, 1000);  // until the client closes
  });
  LoggedSocket L;
  L.Via("127.0.0.1", Peer.Port(), C.Level);
  L.S.SetSocksUsercode("user");
  L.S.SetSocksPassword("s3cret");
  L.S.SetSocksAuthentication(C.Auth ? socksAuthenticateUsercode : socksNoAuthentication);
  L.ConnectTo(Addr, 119);
  ASSERT_TRUE(RunUntil([&] { return L.Closed(); }));
  RunFor(20);
  Strings Expected = {"socks-connected 0"};
  if (C.AuthBegins) Expected.push_back("auth begin");
  const std::string Code = std::to_string(C.Code);
  // Every failure logs the error, then connected and closed, all carrying the same code.
  Expected.insert(Expected.end(), {"socks-error " + Code + " " + C.Text, "connected " + Code, "closed " + Code});
  EXPECT_EQ(L.Log, Expected);
  EXPECT_EQ(L.S.State(), wsClosed);
  EXPECT_EQ(L.S.SocksServer(), "") << "the reset after the close";
}

TEST(SocksFailures, EveryVersion5ReplyCodeHasItsCodeAndText) {
  const std::vector<std::pair<int, std::string>> Codes = {
      {1, "general SOCKS server failure"}, {2, "connection not allowed by ruleset"},
      {3, "network unreachable"},          {4, "host unreachable"},
      {5, "connection refused"},           {6, "time to live expired"},
      {7, "command not supported"},        {8, "address type not supported"},
      {9, "unassigned error #9"},          {255, "unassigned error #255"},
  };
  for (const auto& [Reply, Text] : Codes) {
    // Reply codes 1 to 8 map to 20004 to 20011, so 5 gives 20008, the same code version 4's 92
    // gets; any other code gives 20012.
    const std::int32_t Code = Reply <= 8 ? 20003 + Reply : 20012;
    RunFailure({"v5 reply", "5", false,
                [Reply = Reply](int Fd) {
                  ReadExact(Fd, V5Request("127.0.0.1", 119).size());
                  TestPeer::WriteAll(Fd, Bytes({5, Reply, 0, 1, 0, 0, 0, 0, 0, 0}));
                },
                Code, Text});
  }
}

TEST(SocksFailures, Version4ReplyCodesAndBadVersions) {
  const std::string Req4Size(9, '\0');
  auto V4Reply = [&](int Version, int Code) {
    return [=](int Fd) {
      // The client request is not checked; the reply is the 8-byte version 4 layout with the
      // version and code under test.
      ReadExact(Fd, 9);
      TestPeer::WriteAll(Fd, Bytes({Version, Code, 0, 0, 0, 0, 0, 0}));
    };
  };
  // A first byte of 4 instead of 0 is a version error even with the success code 90.
  const std::vector<FailureCase> Cases = {
      {"v4 91", "4", false, V4Reply(0, 91), 20016, "request rejected or failed"},
      {"v4 92", "4", false, V4Reply(0, 92), 20008, "connection refused"},
      {"v4 93", "4", false, V4Reply(0, 93), 20015, "authentification failed"},
      {"v4 17", "4", false, V4Reply(0, 17), 20012, "unassigned error #17"},
      {"v4 version", "4", false, V4Reply(4, 90), 20002, "socks version error"},
  };
  for (const auto& C : Cases) RunFailure(C);
}

TEST(SocksFailures, ProtocolViolationsOfVersion5) {
  const std::vector<FailureCase> Cases = {
      {"method reply version", "5", true, [](int Fd) { TestPeer::WriteAll(Fd, Bytes({4, 0})); }, 20002,
       "socks version error"},
      {"no acceptable method", "5", true, [](int Fd) { TestPeer::WriteAll(Fd, Bytes({5, 0xFF})); }, 20003,
       "authentification method not acceptable"},
      {"connect reply version", "5", false,
       [](int Fd) {
         ReadExact(Fd, V5Request("127.0.0.1", 119).size());
         // A single byte is enough: the wrong version is reported without waiting for the rest of
         // the reply.
         TestPeer::WriteAll(Fd, Bytes({4}));
       },
       20002, "socks version error"},
      {"ipv6 bound address", "5", false,
       [](int Fd) {
         ReadExact(Fd, V5Request("127.0.0.1", 119).size());
         // Address type 4 is refused with 20011 after only four address bytes arrive.
         TestPeer::WriteAll(Fd, Bytes({5, 0, 0, 4, 0, 0, 0, 0}));
       },
       20011, "address type not supported"},
  };
  for (const auto& C : Cases) RunFailure(C);
}

TEST(SocksFailures, AuthenticationAnswers) {
  auto Answer = [](std::string Reply) {
    return [=](int Fd) {
      TestPeer::WriteAll(Fd, Bytes({5, 2}));
      ReadExact(Fd, 3 + 4 + 6);
      TestPeer::WriteAll(Fd, Reply);
    };
  };
  // The answer's version byte must be 1, and a three-byte answer where two are expected is refused
  // as too much data.
  const std::vector<FailureCase> Cases = {
      {"refused", "5", true, Answer(Bytes({1, 1})), 20015, "socks authentication failed", true},
      {"version", "5", true, Answer(Bytes({5, 0})), 20002, "socks version error", true},
      {"too long", "5", true, Answer(Bytes({1, 0, 0})), 20001, "too much data availaible", true},
  };
  for (const auto& C : Cases) RunFailure(C);
}

TEST(SocksFailures, Version4TargetThatCannotBeResolvedIsNotSent) {
  // Longer than any host name: refused before any lookup, so no query leaves the host.
  const std::string Target(300, 'x');
  // Sent stays empty when the proxy receives nothing before the client closes.
  std::string Sent;
  RunFailure({"resolve", "4", false, [&](int Fd) { Sent = ReadExact(Fd, 1000); },
              20017, "ESocketException WSocketResolveHost: '" + Target + "' Invalid Hostname."},
             Target);
  EXPECT_EQ(Sent, "");
}

TEST(SocksFailures, UnreachableProxyIsReportedAsAFailedConnection) {
  LoggedSocket L;
  L.Via("127.0.0.1", TestPeer::ClosedPort(), "5");
  L.ConnectTo("127.0.0.1", 119);
  ASSERT_TRUE(RunUntil([&] { return L.Closed(); }));
  RunFor(20);
  // The connect failure code is carried by socks-connected and connected, while the close carries
  // 0.
  EXPECT_EQ(L.Log, (Strings{"socks-connected 10061", "connected 10061", "closed 0"}));
}

// A refused Connect leaves the proxy's address and port behind in the shared
// address record; turning the proxy off must not send a direct connection there.
TEST(SocksFailures, DirectConnectAfterARefusedProxyConnectGoesToTheTarget) {
  TestPeer Peer;
  Peer.Serve([&](int Fd) {
    TestPeer::WriteAll(Fd, "200 target\r\n");
    ReadExact(Fd, 1);
  });
  LoggedSocket L;
  L.Via("127.0.0.1", TestPeer::ClosedPort(), "5");
  // Only the port is set, so the Connect below throws for lack of a target address.
  L.S.SetPort(std::to_string(Peer.Port()));
  EXPECT_THROW(L.S.Connect(), ESocketException) << "no address yet";
  // With the server cleared the next Connect is direct and must reach the peer's port, not the
  // closed proxy port.
  L.S.SetSocksServer("");
  L.ConnectTo("127.0.0.1", Peer.Port());
  ASSERT_TRUE(RunUntil([&] { return L.Data == "200 target\r\n" || L.Closed(); })) << ::testing::PrintToString(L.Log);
  EXPECT_EQ(L.Log, (Strings{"connected 0", "data 12 200 target\r\n"}));
  L.S.Close();
}

// Connect on a socket in use is refused without disturbing the session.
TEST(SocksFailures, ConnectWhileConnectedLeavesTheSessionAlone) {
  TestPeer Peer;
  Peer.Serve([&](int Fd) {
    V5Handshake(Fd, "127.0.0.1", 119);
    TestPeer::WriteAll(Fd, kV5Ok);
    if (ReadExact(Fd, 4) == "ping") TestPeer::WriteAll(Fd, "pong");
    ReadExact(Fd, 1);
  });
  LoggedSocket L;
  L.Via("127.0.0.1", Peer.Port(), "5");
  L.ConnectTo("127.0.0.1", 119);
  // Two log entries, socks-connected and connected, mean the negotiation has finished.
  ASSERT_TRUE(RunUntil([&] { return L.S.State() == wsConnected && L.Log.size() == 2; }));
  try {
    L.S.Connect();
    ADD_FAILURE() << "a second Connect was accepted";
  } catch (const ESocketException& E) {
    EXPECT_EQ(E.Message(), "Connect: Socket already in use");
  }
  // The session still works: ping must get pong and no close.
  L.S.SendText("ping");
  ASSERT_TRUE(RunUntil([&] { return L.Data == "pong" || L.Closed(); }));
  EXPECT_EQ(L.Log, (Strings{"socks-connected 0", "connected 0", "data 4 pong"}));
  L.S.Close();
}

// After a connection through a proxy, the next one (without a proxy) is direct.
TEST(SocksFailures, EmptyServerIsTransparent) {
  TestPeer Peer;
  Peer.Serve([&](int Fd) {
    TestPeer::WriteAll(Fd, "200 direct\r\n");
    ReadExact(Fd, 1);
  });
  LoggedSocket L;
  L.S.SetSocksServer("127.0.0.1");
  L.S.SetSocksPort("1");
  // Clearing server and port leaves no proxy, so the log has no socks-connected entry.
  L.S.SetSocksServer("");
  L.S.SetSocksPort("");
  L.ConnectTo("127.0.0.1", Peer.Port());
  ASSERT_TRUE(RunUntil([&] { return L.Data == "200 direct\r\n"; }));
  EXPECT_EQ(L.Log, (Strings{"connected 0", "data 12 200 direct\r\n"}));
  L.S.Close();
}

}  // namespace
