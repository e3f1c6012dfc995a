// The event-driven socket against real loopback peers: event orders, the
// send queue, the receive loop and error reporting.
#include "net/WSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/TestPeer.h"
#include "support/EventLoop.h"

using testsupport::RunFor;
using testsupport::RunUntil;

namespace {

// Maps a state to its log text by indexing N with the enum's value, so N must list the eight
// states in the enum's order and S must be one of them.
const char* StateName(TSocketState S) {
  static const char* N[] = {"Invalid", "Opened", "Bound", "Connecting", "Connected", "Accepting", "Listening", "Closed"};
  return N[S];
}

// A socket that logs its events as text, in order.
struct LoggedSocket {
  // The handlers installed in the constructor capture this, so they keep pointing at the object
  // that built them.
  TWSocket S{nullptr};
  // One entry per event, in firing order: for example "state Closed>Opened", "connected 10061" or
  // "closed 0". Tests compare the whole list or count entries in it.
  std::vector<std::string> Log;
  // Bytes read by the default OnDataAvailable handler, appended in arrival order.
  std::string Data;
  // When false, the default data handler returns without reading.
  bool ReadInHandler = true;

  LoggedSocket() {
    // Records both the old and the new state as "state Old>New", so the exact path a socket takes
    // can be checked.
    S.OnChangeState = [this](TObject*, TSocketState O, TSocketState N) {
      Log.push_back(std::string("state ") + StateName(O) + ">" + StateName(N));
    };
    S.OnSessionConnected = [this](TObject*, std::uint16_t E) { Log.push_back("connected " + std::to_string(E)); };
    S.OnSessionClosed = [this](TObject*, std::uint16_t E) { Log.push_back("closed " + std::to_string(E)); };
    S.OnDnsLookupDone = [this](TObject*, std::uint16_t E) { Log.push_back("dns " + std::to_string(E)); };
    S.OnDataSent = [this](TObject*, std::uint16_t E) { Log.push_back("sent " + std::to_string(E)); };
    // Reads at most 8192 bytes per event and appends only positive counts. Zero, meaning the peer
    // closed, and negative results add nothing.
    S.OnDataAvailable = [this](TObject*, std::uint16_t) {
      if (!ReadInHandler) return;
      char Buf[8192];
      int N = S.Receive(Buf, sizeof Buf);
      if (N > 0) Data.append(Buf, static_cast<size_t>(N));
    };
  }
  // Counts the log entries exactly equal to Entry; each comparison adds 1 or 0.
  int Count(const std::string& Entry) const {
    int C = 0;
    for (const auto& E : Log) C += E == Entry;
    return C;
  }
  // Sets Addr and Port every time before Connect, because after a close both must be given again
  // (see AfterACloseAddrAndPortMustBeSetAgain).
  void ConnectTo(int Port) {
    S.SetAddr("127.0.0.1");
    S.SetPort(std::to_string(Port));
    S.Connect();
  }
};

// A numeric address is answered within the call: one "dns 0", DnsResult holds the address itself
// and the address list stays empty.
TEST(WSocketLookup, NumericLookupCompletesBeforeReturning) {
  LoggedSocket L;
  L.S.LookupHost("127.0.0.1");
  EXPECT_EQ(L.Log, (std::vector<std::string>{"dns 0"}));
  EXPECT_EQ(L.S.DnsResult(), "127.0.0.1");
  EXPECT_TRUE(L.S.DnsResultList().empty());
}

// A name lookup logs nothing before returning. The answer comes once the loop runs, and DnsResult
// is the first entry of the list.
TEST(WSocketLookup, NameLookupAnswersLaterWithTheAddressList) {
  LoggedSocket L;
  L.S.LookupHost("localhost");
  EXPECT_TRUE(L.Log.empty()) << "a name lookup answers from the message loop";
  ASSERT_TRUE(RunUntil([&] { return !L.Log.empty(); }));
  EXPECT_EQ(L.Log, (std::vector<std::string>{"dns 0"}));
  ASSERT_FALSE(L.S.DnsResultList().empty());
  EXPECT_EQ(L.S.DnsResult(), L.S.DnsResultList().front());
  EXPECT_EQ(L.S.DnsResult(), "127.0.0.1");
}

// The testing switch makes the reply arrive before LookupHost returns. The event must still fire
// exactly once, inside the call, with nothing more after 30 ms of loop.
TEST(WSocketLookup, ReplyArrivingBeforeTheCallReturnsIsHandledOnceAfterIt) {
  LoggedSocket L;
  winsock::SetLookupReplyBeforeReturnForTesting(true);
  L.S.LookupHost("localhost");
  // Switched off at once so later lookups in this process behave normally.
  winsock::SetLookupReplyBeforeReturnForTesting(false);
  EXPECT_EQ(L.Log, (std::vector<std::string>{"dns 0"}));
  EXPECT_EQ(L.S.DnsResult(), "127.0.0.1");
  RunFor(30);
  EXPECT_EQ(L.Log.size(), 1u);
}

// First part: a second lookup replaces the first, and the replaced one reports nothing, so only
// one "dns 0" appears. Second part: CancelLookup reports 10004 at once, and no late answer
// follows.
TEST(WSocketLookup, SecondLookupCancelsTheFirstSilentlyAndCancelReports10004) {
  LoggedSocket L;
  L.S.LookupHost("localhost");
  L.S.LookupHost("localhost");
  ASSERT_TRUE(RunUntil([&] { return !L.Log.empty(); }));
  // The extra 50 ms gives a stray reply from the replaced lookup time to show up in the exact
  // comparison.
  RunFor(50);
  EXPECT_EQ(L.Log, (std::vector<std::string>{"dns 0"}));

  L.Log.clear();
  L.S.LookupHost("localhost");
  L.S.CancelLookup();
  EXPECT_EQ(L.Log, (std::vector<std::string>{"dns 10004"}));
  RunFor(50);
  EXPECT_EQ(L.Log.size(), 1u) << "a cancelled lookup must not answer later";
}

// A reverse lookup answers from the loop with exactly one list entry, the non-empty name, which is
// also DnsResult.
TEST(WSocketLookup, ReverseLookupGivesTheOfficialNameOnly) {
  LoggedSocket L;
  L.S.ReverseDnsLookup("127.0.0.1");
  EXPECT_TRUE(L.Log.empty());
  ASSERT_TRUE(RunUntil([&] { return !L.Log.empty(); }));
  EXPECT_EQ(L.Log, (std::vector<std::string>{"dns 0"}));
  ASSERT_EQ(L.S.DnsResultList().size(), 1u);
  EXPECT_EQ(L.S.DnsResult(), L.S.DnsResultList().front());
  EXPECT_FALSE(L.S.DnsResult().empty());
}

// With no OnError handler, the empty name throws. Once OnError is set, the same call returns
// instead, OnError runs once and the lookup-done event carries 10022.
TEST(WSocketLookup, EmptyNameIsReportedThen10022WhenOnErrorReturns) {
  LoggedSocket L;
  EXPECT_THROW(L.S.LookupHost(""), ESocketException);
  int Errors = 0;
  L.S.OnError = [&](TObject*) { ++Errors; };
  // Cleared so that only the second call's events are compared.
  L.Log.clear();
  L.S.LookupHost("");
  EXPECT_EQ(Errors, 1);
  EXPECT_EQ(L.Log, (std::vector<std::string>{"dns 10022"}));
}

// A refused connect still passes through Connected: OnSessionConnected carries 10061, then the
// state goes to Closed and OnSessionClosed fires once with 0.
TEST(WSocketConnect, RefusedConnectGivesConnectedWithErrorThenOneClose) {
  LoggedSocket L;
  L.ConnectTo(TestPeer::ClosedPort());
  ASSERT_TRUE(RunUntil([&] { return L.Count("closed 0") > 0; }));
  // Waiting 50 ms more lets a duplicate close appear in the exact log comparison.
  RunFor(50);
  EXPECT_EQ(L.Log, (std::vector<std::string>{"state Closed>Opened", "state Opened>Connecting",
                                             "state Connecting>Connected", "connected 10061",
                                             "state Connected>Closed", "closed 0"}));
  EXPECT_EQ(L.S.State(), wsClosed);
}

// The peer writes 100000 bytes and closes. Every byte must arrive before the single close, the
// last entry must be the change to Closed logged after the close event, and ReadCount must be back
// to 0.
TEST(WSocketConnect, PeerClosingWithDataBufferedDeliversDataThenOneClose) {
  TestPeer P;
  std::string Payload(100000, 'x');
  // A repeating letter pattern, so lost or reordered bytes change the comparison.
  for (size_t I = 0; I < Payload.size(); ++I) Payload[I] = static_cast<char>('a' + I % 26);
  P.Serve([&](int Fd) { TestPeer::WriteAll(Fd, Payload); });
  LoggedSocket L;
  L.ConnectTo(P.Port());
  ASSERT_TRUE(RunUntil([&] { return L.Count("closed 0") > 0; }));
  RunFor(50);
  EXPECT_EQ(L.Data, Payload);
  EXPECT_EQ(L.Count("closed 0"), 1);
  EXPECT_EQ(L.Log.back(), "state Connected>Closed") << "close notification: event, then the close itself";
  EXPECT_EQ(L.S.ReadCount(), 0) << "the reset after close clears ReadCount";
}

// Calling Close from inside OnSessionClosed must not trigger a second close event.
TEST(WSocketConnect, CloseInsideOnSessionClosedDoesNotFireItTwice) {
  TestPeer P;
  P.Serve([](int Fd) { TestPeer::WriteAll(Fd, "bye"); });
  LoggedSocket L;
  L.S.OnSessionClosed = [&](TObject*, std::uint16_t E) {
    L.Log.push_back("closed " + std::to_string(E));
    L.S.Close();
  };
  L.ConnectTo(P.Port());
  ASSERT_TRUE(RunUntil([&] { return L.Count("closed 0") > 0; }));
  RunFor(50);
  EXPECT_EQ(L.Count("closed 0"), 1);
}

TEST(WSocketConnect, HandlerClosingWhenReceiveGivesZeroSeesOneClose) {
  // The NNTP client's way: read in OnDataAvailable, Close when Receive says the peer closed.
  TestPeer P;
  // Only these 11 bytes are sent, after which the peer's connection is closed, so a later Receive
  // returns 0.
  P.Serve([](int Fd) { TestPeer::WriteAll(Fd, "200 hello\r\n"); });
  LoggedSocket L;
  L.ReadInHandler = false;
  L.S.OnDataAvailable = [&](TObject*, std::uint16_t) {
    char Buf[4096];
    int N = L.S.Receive(Buf, sizeof Buf);
    if (N > 0) L.Data.append(Buf, static_cast<size_t>(N));
    // Receive returning 0 means the peer closed. The handler's own Close must not add a second
    // close event to the one the component raises.
    if (N == 0) L.S.Close();
  };
  L.ConnectTo(P.Port());
  ASSERT_TRUE(RunUntil([&] { return L.Count("closed 0") > 0; }));
  RunFor(50);
  EXPECT_EQ(L.Data, "200 hello\r\n");
  EXPECT_EQ(L.Count("closed 0"), 1);
}

// After a refused connect has closed the socket, Connect again fails with "No Port Specified", so
// the close clears the port.
TEST(WSocketConnect, AfterACloseAddrAndPortMustBeSetAgain) {
  LoggedSocket L;
  L.ConnectTo(TestPeer::ClosedPort());
  // Waits for both the Closed state and the close event; Count's int result serves as the truth
  // value.
  ASSERT_TRUE(RunUntil([&] { return L.S.State() == wsClosed && L.Count("closed 0"); }));
  try {
    L.S.Connect();
    FAIL() << "expected a refusal";
  } catch (const ESocketException& E) {
    EXPECT_EQ(E.Message(), "Connect: No Port Specified");
  }
}

// SendText returns the 5 bytes accepted. OnDataSent must not fire inside Send, only later from the
// loop, and exactly once.
TEST(WSocketSend, DataSentArrivesLaterFromThePostedNotification) {
  TestPeer P;
  std::string Got;
  P.Serve([&](int Fd) { Got = TestPeer::ReadAll(Fd, 5); });
  LoggedSocket L;
  L.ConnectTo(P.Port());
  // The wait includes the "sent" that follows connecting; clearing the log afterwards leaves only
  // the event for this send to count.
  ASSERT_TRUE(RunUntil([&] { return L.Count("connected 0") > 0 && L.Count("sent 0") > 0; }));
  L.Log.clear();
  EXPECT_EQ(L.S.SendText("hello"), 5);
  EXPECT_EQ(L.Count("sent 0"), 0) << "OnDataSent never fires inside Send";
  ASSERT_TRUE(RunUntil([&] { return L.Count("sent 0") == 1; }));
  P.Join();
  EXPECT_EQ(Got, "hello");
  L.S.Close();
}

// With the testing switch refusing every send, all 5000 bytes are queued and Send still returns
// 5000. The queue holds 3×1514 + 458 = 5000, and one "sent 0" comes once the loop has drained it.
TEST(WSocketSend, UnsentDataIsQueuedIn1514ByteBlocksAndDrainedLater) {
  TestPeer P;
  std::string Got;
  P.Serve([&](int Fd) { Got = TestPeer::ReadAll(Fd, 5000); });
  LoggedSocket L;
  L.ConnectTo(P.Port());
  ASSERT_TRUE(RunUntil([&] { return L.Count("connected 0") > 0; }));
  std::string Payload(5000, '\0');
  // Truncating I*7 to char gives binary bytes, zeros included, so nothing depends on text.
  for (size_t I = 0; I < Payload.size(); ++I) Payload[I] = static_cast<char>(I * 7);
  winsock::SetSendRefusedForTesting(true);
  EXPECT_EQ(L.S.Send(Payload.data(), 5000), 5000);
  EXPECT_EQ(L.S.QueuedBlockSizes(), (std::vector<std::int32_t>{1514, 1514, 1514, 458}));
  EXPECT_FALSE(L.S.AllSent());
  // Allowing sends again lets the loop drain the queued blocks in order.
  winsock::SetSendRefusedForTesting(false);
  L.Log.clear();
  ASSERT_TRUE(RunUntil([&] { return L.Count("sent 0") == 1; }));
  P.Join();
  EXPECT_EQ(Got, Payload);
  L.S.Close();
}

// A 4 MiB payload, more than the kernel buffers hold at once, is sent, flushed and closed. The
// peer must still read every byte.
TEST(WSocketSend, FlushThenCloseDeliversEveryByte) {
  TestPeer P;
  std::string Got;
  P.Serve([&](int Fd) { Got = TestPeer::ReadAll(Fd); });
  LoggedSocket L;
  L.ConnectTo(P.Port());
  ASSERT_TRUE(RunUntil([&] { return L.S.State() == wsConnected; }));
  std::string Payload(4 << 20, '\0');
  // The period of 251 does not line up with 1514-byte blocks or powers of two, so a misplaced
  // block shows.
  for (size_t I = 0; I < Payload.size(); ++I) Payload[I] = static_cast<char>(I % 251);
  L.S.Send(Payload.data(), static_cast<int>(Payload.size()));
  L.S.Flush();
  L.S.Close();  // the default zero linger must not reset away unread bytes
  P.Join();
  EXPECT_EQ(Got.size(), Payload.size());
  EXPECT_TRUE(Got == Payload);
}

// Sending while unconnected throws the 10057 message when OnError is unset. With OnError set, it
// returns -1, runs OnError once, leaves LastError at 10057 and the state Closed.
TEST(WSocketSend, SendWhenNotConnectedReports10057) {
  LoggedSocket L;
  try {
    L.S.SendText("x");
    FAIL() << "expected ESocketException";
  } catch (const ESocketException& E) {
    EXPECT_EQ(E.Message(), "Error 10057 in function Send\r\nSocket is not connected");
  }
  int Errors = 0;
  L.S.OnError = [&](TObject*) { ++Errors; };
  EXPECT_EQ(L.S.SendText("x"), -1);
  EXPECT_EQ(Errors, 1);
  EXPECT_EQ(L.S.LastError(), 10057);
  EXPECT_EQ(L.S.State(), wsClosed);
}

// Records how the component reads when nobody handles OnDataAvailable.
class ScratchSocket : public TWSocket {
 public:
  using TWSocket::TWSocket;
  // The Size argument of each RecvChunk call, in call order.
  std::vector<int> Requests;
  // Sum of the positive byte counts RecvChunk returned.
  size_t Total = 0;
  // Number of WM_SOCKET_EVENT messages seen, used to tell which OnDataAvailable calls belong to
  // the same message.
  int Messages = 0;
  // Passes every read through to the base, recording the requested size and the bytes actually
  // returned.
  int RecvChunk(void* Buffer, int Size, int Flags) override {
    Requests.push_back(Size);
    int N = TWSocket::RecvChunk(Buffer, Size, Flags);
    if (N > 0) Total += static_cast<size_t>(N);
    return N;
  }
  // Counts before forwarding, so handlers run from inside the base call already see this message's
  // number.
  void HandleMessage(TMessage& M) override {
    if (M.Msg == WM_SOCKET_EVENT) ++Messages;
    TWSocket::HandleMessage(M);
  }
};

// With no data handler, the component reads and discards the data itself, each request asking for
// 1024 bytes, until all 5000 bytes are consumed and the close arrives.
TEST(WSocketReceive, WithoutAHandlerDataIsDiscardedIn1024BytePieces) {
  TestPeer P;
  P.Serve([](int Fd) { TestPeer::WriteAll(Fd, std::string(5000, 'z')); });
  ScratchSocket S(nullptr);
  bool Closed = false;
  S.OnSessionClosed = [&](TObject*, std::uint16_t) { Closed = true; };
  S.SetAddr("127.0.0.1");
  S.SetPort(std::to_string(P.Port()));
  S.Connect();
  ASSERT_TRUE(RunUntil([&] { return Closed; }));
  EXPECT_EQ(S.Total, 5000u);
  for (int R : S.Requests) EXPECT_EQ(R, 1024);
}

// Runs twice. With the receive loop, 10-byte reads of 400 bytes get several OnDataAvailable calls
// within one message. With wsoNoReceiveLoop, each message gives exactly one.
TEST(WSocketReceive, NoReceiveLoopGivesOneEventPerNotification) {
  for (bool NoLoop : {false, true}) {
    TestPeer P;
    P.Serve([](int Fd) {
      TestPeer::WriteAll(Fd, std::string(400, 'q'));
      char C;
      ::recv(Fd, &C, 1, 0);  // stay open until the client is done
    });
    ScratchSocket S(nullptr);
    if (NoLoop) S.SetComponentOptions(OptionBit(wsoNoReceiveLoop));
    int MaxEventsInOneMessage = 0, EventsNow = 0, LastMessage = -1;
    size_t Got = 0;
    S.OnDataAvailable = [&](TObject*, std::uint16_t) {
      // A new message number restarts the per-message count; the comma joins both assignments
      // under the if.
      if (S.Messages != LastMessage) EventsNow = 0, LastMessage = S.Messages;
      MaxEventsInOneMessage = std::max(MaxEventsInOneMessage, ++EventsNow);
      char Buf[10];
      int N = S.Receive(Buf, sizeof Buf);  // a little at a time
      if (N > 0) Got += static_cast<size_t>(N);
    };
    S.SetAddr("127.0.0.1");
    S.SetPort(std::to_string(P.Port()));
    S.Connect();
    ASSERT_TRUE(RunUntil([&] { return Got == 400; })) << "NoLoop=" << NoLoop;
    if (NoLoop)
      EXPECT_EQ(MaxEventsInOneMessage, 1);
    else
      EXPECT_GT(MaxEventsInOneMessage, 1);
    // Releases the peer's blocking recv so its thread can finish.
    S.SendText("x");
    S.Close();
  }
}

// The socket call refuses protocol 255. With OnError set, Connect returns instead of throwing,
// OnError runs once and LastError is 10043.
TEST(WSocketErrors, OnErrorLetsAFailedConnectReturnWithLastErrorSet) {
  LoggedSocket L;
  int Errors = 0;
  L.S.OnError = [&](TObject*) { ++Errors; };
  L.S.SetAddr("127.0.0.1");
  L.S.SetPort("119");
  L.S.SetProto("255");  // a protocol number the socket call refuses for a stream
  L.S.Connect();
  EXPECT_EQ(Errors, 1);
  EXPECT_EQ(L.S.LastError(), 10043);
}

TEST(WSocketErrors, PropertyWritesWhileOpen) {
  TestPeer P;
  P.Serve([](int Fd) {
    char C;
    ::recv(Fd, &C, 1, 0);
  });
  LoggedSocket L;
  L.ConnectTo(P.Port());
  ASSERT_TRUE(RunUntil([&] { return L.S.State() == wsConnected; }));
  EXPECT_NO_THROW(L.S.SetPort(std::to_string(P.Port())));  // same value: nothing
  struct Case {
    std::function<void()> Write;
    const char* Text;
  } Cases[] = {
      {[&] { L.S.SetPort("1"); }, "Cannot change Port if not closed"},
      {[&] { L.S.SetAddr("127.0.0.2"); }, "Cannot change Addr if not closed"},
      {[&] { L.S.SetProto("udp"); }, "Cannot change Proto if not closed"},
      {[&] { L.S.SetLocalPort("5"); }, "Cannot change LocalPort if not closed"},
      {[&] { L.S.SetLocalAddr("127.0.0.1"); }, "Cannot change LocalAddr if not closed"},
  };
  for (const auto& C : Cases) {
    try {
      C.Write();
      ADD_FAILURE() << "no refusal for " << C.Text;
    } catch (const ESocketException& E) {
      EXPECT_EQ(E.Message(), C.Text);
    }
  }
  EXPECT_NE(L.S.PeerPort(), "error");
  EXPECT_EQ(L.S.PeerAddr(), "127.0.0.1");
  L.S.SendText("x");
  L.S.Close();
  EXPECT_EQ(L.S.PeerAddr(), "error");
}

// An exception from OnSessionConnected is caught and passed to OnBgException with CanClose true.
// Leaving it true lets the component close the socket.
TEST(WSocketErrors, ExceptionFromAHandlerAbortsTheConnectionByDefault) {
  TestPeer P;
  P.Serve([](int Fd) {
    TestPeer::WriteAll(Fd, "data");
    char C;
    ::recv(Fd, &C, 1, 0);
  });
  LoggedSocket L;
  std::string Seen;
  L.S.OnSessionConnected = [&](TObject*, std::uint16_t) { throw ESocketException("handler failed"); };
  L.S.OnBgException = [&](TObject*, const Exception& E, bool& CanClose) {
    Seen = E.Message();
    EXPECT_TRUE(CanClose);
  };
  L.ConnectTo(P.Port());
  ASSERT_TRUE(RunUntil([&] { return L.S.State() == wsClosed; }));
  EXPECT_EQ(Seen, "handler failed");
}

// Listening on port 0 lets the system choose; LocalPortText reads it back and gives "error" on
// failure. Accept's result is handed to Conn through Dup, so Conn receives the events and echoes
// "ping" back to the client.
TEST(WSocketListen, ListenAcceptAndDupCarryAConversation) {
  TWSocket Server(nullptr);
  TWSocket Conn(nullptr);
  Server.SetAddr("127.0.0.1");
  Server.SetPort("0");
  bool Available = false;
  Server.OnSessionAvailable = [&](TObject*, std::uint16_t E) {
    EXPECT_EQ(E, 0);
    Conn.Dup(Server.Accept());
    Available = true;
  };
  Server.Listen();
  ASSERT_EQ(Server.State(), wsListening);
  std::string Port = Server.LocalPortText();
  ASSERT_NE(Port, "error");

  LoggedSocket Client;
  Client.ConnectTo(std::stoi(Port));
  std::string AtServer;
  Conn.OnDataAvailable = [&](TObject*, std::uint16_t) {
    char Buf[100];
    int N = Conn.Receive(Buf, sizeof Buf);
    if (N > 0) {
      AtServer.append(Buf, static_cast<size_t>(N));
      Conn.Send(Buf, N);  // echo
    }
  };
  // Both ends must be up before the client sends, or the echo handler may not be in place.
  ASSERT_TRUE(RunUntil([&] { return Available && Client.S.State() == wsConnected; }));
  EXPECT_EQ(Conn.State(), wsConnected);
  Client.S.SendText("ping");
  ASSERT_TRUE(RunUntil([&] { return Client.Data == "ping"; }));
  EXPECT_EQ(AtServer, "ping");
  Client.S.Close();
  Conn.Close();
  Server.Close();
}

// Pause and Resume each return 0. The peer writes only after the pause, so no data is reported
// during 100 ms of loop; after Resume the held bytes arrive.
TEST(WSocketReceive, PauseHoldsEventsBackUntilResume) {
  TestPeer P;
  std::atomic<bool> Go{false};
  // The atomic flag keeps the peer's write behind Pause.
  P.Serve([&](int Fd) {
    while (!Go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TestPeer::WriteAll(Fd, "held");
    char C;
    ::recv(Fd, &C, 1, 0);
  });
  LoggedSocket L;
  L.ConnectTo(P.Port());
  ASSERT_TRUE(RunUntil([&] { return L.S.State() == wsConnected; }));
  EXPECT_EQ(L.S.Pause(), 0);
  Go = true;
  RunFor(100);
  EXPECT_EQ(L.Data, "") << "a paused socket reports nothing";
  EXPECT_EQ(L.S.Resume(), 0);
  ASSERT_TRUE(RunUntil([&] { return L.Data == "held"; }));
  L.S.SendText("x");
  L.S.Close();
}

// DrainUntilClosed runs the handlers until the peer has closed, so all 300000 bytes are read by
// the time it returns. The close event is then seen exactly once.
TEST(WSocketReceive, DrainUntilClosedDeliversEverythingThenReturns) {
  TestPeer P;
  std::string Payload(300000, 'd');
  std::atomic<bool> Go{false};
  P.Serve([&](int Fd) {
    while (!Go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TestPeer::WriteAll(Fd, Payload);
  });
  LoggedSocket L;
  L.ConnectTo(P.Port());
  ASSERT_TRUE(RunUntil([&] { return L.S.State() == wsConnected; }));
  Go = true;  // the data and the close come while the socket drains
  L.S.DrainUntilClosed();
  EXPECT_EQ(L.Data.size(), Payload.size()) << "the wait must not end while data is still coming";
  ASSERT_TRUE(RunUntil([&] { return L.Count("closed 0") == 1; }));
  EXPECT_EQ(L.S.State(), wsClosed);
}

// For UDP, Listen only binds: the state becomes Connected at once and OnSessionConnected(0) fires
// inside the call. The client's Connect is likewise immediate, and ReceiveDatagram reports the
// sender's address.
TEST(WSocketDatagram, UdpListenAndConnectExchangeDatagrams) {
  TWSocket Server(nullptr);
  Server.SetProto("udp");
  Server.SetAddr("127.0.0.1");
  Server.SetPort("0");
  std::vector<std::string> ServerLog;
  Server.OnSessionConnected = [&](TObject*, std::uint16_t E) { ServerLog.push_back("connected " + std::to_string(E)); };
  std::string Got, From;
  Server.OnDataAvailable = [&](TObject*, std::uint16_t) {
    char Buf[100];
    sockaddr_in Sa{};
    // Len goes in as the size of Sa and may be changed by the call.
    int Len = sizeof Sa;
    int N = Server.ReceiveDatagram(Buf, sizeof Buf, reinterpret_cast<sockaddr*>(&Sa), &Len);
    // The comma joins both assignments, so Got and From are set only when a datagram of positive
    // length arrived.
    if (N > 0) Got.assign(Buf, static_cast<size_t>(N)), From = wsbinding::inet_ntoa(Sa.sin_addr.s_addr);
  };
  Server.Listen();
  EXPECT_EQ(Server.State(), wsConnected) << "a datagram socket is usable once bound";
  EXPECT_EQ(ServerLog, (std::vector<std::string>{"connected 0"}));
  std::string Port = Server.LocalPortText();
  ASSERT_NE(Port, "error");

  LoggedSocket Client;
  Client.S.SetProto("udp");
  Client.ConnectTo(std::stoi(Port));
  EXPECT_EQ(Client.S.State(), wsConnected);
  EXPECT_EQ(Client.Count("connected 0"), 1) << "fired at once for a datagram socket";
  EXPECT_EQ(Client.S.SendText("datagram"), 8);
  ASSERT_TRUE(RunUntil([&] { return !Got.empty(); }));
  EXPECT_EQ(Got, "datagram");
  EXPECT_EQ(From, "127.0.0.1");
  Client.S.Close();
  Server.Close();
}

// The library is loaded while a socket exists and unloaded when the last one is destroyed. A new
// socket loads it again, raising the load count by exactly one.
TEST(WSocketLibrary, LoadedAgainAfterTheLastSocketIsDestroyed) {
  // Other tests leave no socket behind, so this one owns the count.
  ASSERT_EQ(WSocketGCount, 0);
  {
    TWSocket S(nullptr);
    // A numeric lookup completes inside the call, so the socket is used without running the loop.
    S.LookupHost("127.0.0.1");
    EXPECT_TRUE(SocketLibraryLoaded());
  }
  EXPECT_FALSE(SocketLibraryLoaded());
  int Loads = SocketLibraryLoadCount();
  {
    TWSocket S(nullptr);
    S.LookupHost("127.0.0.1");
    EXPECT_TRUE(SocketLibraryLoaded());
    EXPECT_EQ(SocketLibraryLoadCount(), Loads + 1);
  }
  EXPECT_FALSE(SocketLibraryLoaded());
}

// Posting WM_SOCKET_TEST_EXCEPTION to the socket's window makes it raise "Test exception in
// WSocket" into OnBgException. Setting CanClose to false keeps the socket open.
TEST(WSocketMessages, TestMessageRaisesIntoTheBackgroundHandler) {
  TWSocket S(nullptr);
  std::string Seen;
  S.OnBgException = [&](TObject*, const Exception& E, bool& CanClose) {
    Seen = E.Message();
    CanClose = false;
  };
  PostMessage(S.Handle(), WM_SOCKET_TEST_EXCEPTION, 0, 0);
  ASSERT_TRUE(RunUntil([&] { return !Seen.empty(); }));
  EXPECT_EQ(Seen, "Test exception in WSocket");
}

// PostDestroy leaves the socket alive on return, since the count is unchanged. Deletion happens
// when the loop handles the posted message, so the test never deletes S itself.
TEST(WSocketMessages, PostDestroyDeletesTheSocketFromTheLoop) {
  auto* S = new TWSocket(nullptr);
  int Before = WSocketGCount;
  S->PostDestroy();
  EXPECT_EQ(WSocketGCount, Before);
  ASSERT_TRUE(RunUntil([&] { return WSocketGCount == Before - 1; }));
}

// ---------------------------------------------------------------- bytes held by the socket library

// The library reads ahead of the application: these are the cases where bytes
// it holds could be forgotten, reported twice or overtaken by the close.

std::string Pattern(size_t Size) {
  // Mixing I*7 with I/251 keeps the letters from repeating every 26 bytes: I=0 gives 'a', I=1
  // gives 'h' and I=251 gives 'q'. A lost or doubled block therefore shifts the comparison.
  std::string S(Size, '\0');
  for (size_t I = 0; I < Size; ++I) S[I] = static_cast<char>('a' + (I * 7 + I / 251) % 26);
  return S;
}

// Covers reads of 1, 7, 4096 and 1 MiB bytes, with and without the receive loop. Every byte must
// be read before the single close, ReadCount at the close must equal the payload size, and no data
// event may follow the close.
TEST(WSocketHeldBytes, PeerClosingRightAfterDataGivesEveryByteThenOneClose) {
  struct Case {
    int ReadSize;
    bool NoLoop;
    size_t Size;
  };
  // Small reads leave bytes held after each event; a read larger than what
  // is held or the read-ahead takes another path.
  for (const Case& C : {Case{1, false, 70000}, Case{1, true, 20000}, Case{7, false, 300000},
                        Case{4096, false, 700000}, Case{4096, true, 300000}, Case{1 << 20, false, 700000}}) {
    SCOPED_TRACE("read size " + std::to_string(C.ReadSize) + (C.NoLoop ? ", one event per notification" : ""));
    const std::string Payload = Pattern(C.Size);
    TestPeer P;
    P.Serve([&](int Fd) { TestPeer::WriteAll(Fd, Payload); });
    LoggedSocket L;
    if (C.NoLoop) L.S.SetComponentOptions(OptionBit(wsoNoReceiveLoop));
    size_t DataAtClose = 0;
    std::int32_t ReadCountAtClose = -1;
    int DataEventsAfterClose = 0;
    std::string Buf(static_cast<size_t>(C.ReadSize), '\0');
    L.S.OnDataAvailable = [&](TObject*, std::uint16_t) {
      // Any data event after the close was logged counts as a failure.
      if (L.Count("closed 0") > 0) ++DataEventsAfterClose;
      int N = L.S.Receive(Buf.data(), C.ReadSize);
      if (N > 0) L.Data.append(Buf.data(), static_cast<size_t>(N));
    };
    L.S.OnSessionClosed = [&](TObject*, std::uint16_t E) {
      L.Log.push_back("closed " + std::to_string(E));
      DataAtClose = L.Data.size();
      ReadCountAtClose = L.S.ReadCount();
    };
    L.ConnectTo(P.Port());
    // The 20000 ms limit allows for 70000 one-byte reads, one event each.
    ASSERT_TRUE(RunUntil([&] { return L.Count("closed 0") > 0; }, 20000));
    RunFor(50);
    EXPECT_EQ(DataAtClose, Payload.size()) << "the close waits for the bytes held";
    EXPECT_TRUE(L.Data == Payload);
    // For the first case, ReadCount at the close must be 70000.
    EXPECT_EQ(ReadCountAtClose, static_cast<std::int32_t>(Payload.size()));
    EXPECT_EQ(L.Count("closed 0"), 1);
    EXPECT_EQ(DataEventsAfterClose, 0);
    EXPECT_EQ(L.S.State(), wsClosed);
  }
}

// Runs with the peer staying and with the peer closing. The first event reads 100 bytes and
// pauses; after that no data and no close may arrive, yet bytes remain readable. Resume brings the
// rest, and the close only if the peer closed.
TEST(WSocketHeldBytes, PauseWithBytesHeldKeepsThemUntilResume) {
  for (bool PeerCloses : {false, true}) {
    SCOPED_TRACE(PeerCloses ? "peer closed after the data" : "peer stays");
    const std::string Payload = Pattern(10000);
    TestPeer P;
    P.Serve([&](int Fd) {
      TestPeer::WriteAll(Fd, Payload);
      if (PeerCloses) return;
      char C;
      ::recv(Fd, &C, 1, 0);
    });
    LoggedSocket L;
    // With the loop, the handler would be called again in the same message despite the pause.
    L.S.SetComponentOptions(OptionBit(wsoNoReceiveLoop));  // the loop would read on while paused
    bool PausedOnce = false;
    L.S.OnDataAvailable = [&](TObject*, std::uint16_t) {
      char Buf[100];
      int N = L.S.Receive(Buf, sizeof Buf);
      if (N > 0) L.Data.append(Buf, static_cast<size_t>(N));
      if (!PausedOnce) {
        PausedOnce = true;
        L.S.Pause();
      }
    };
    L.ConnectTo(P.Port());
    ASSERT_TRUE(RunUntil([&] { return PausedOnce; }));
    RunFor(100);
    EXPECT_EQ(L.Data.size(), 100u) << "a paused socket reports nothing";
    EXPECT_EQ(L.Count("closed 0"), 0) << "nor the close behind held bytes";
    EXPECT_GT(L.S.RcvdCount(), 0) << "the rest is still readable";
    EXPECT_EQ(L.S.Resume(), 0);
    ASSERT_TRUE(RunUntil([&] { return L.Data.size() == Payload.size(); }));
    EXPECT_TRUE(L.Data == Payload);
    if (PeerCloses) {
      ASSERT_TRUE(RunUntil([&] { return L.Count("closed 0") > 0; }));
      RunFor(50);
      EXPECT_EQ(L.Count("closed 0"), 1);
    } else {
      RunFor(50);
      EXPECT_EQ(L.Count("closed 0"), 0);
      L.S.SendText("x");
      L.S.Close();
    }
  }
}

// "hello world" is 11 bytes, read one per event. Before event I, RcvdCount is 11-I, and after it
// ReadCount is I+1: the third event sees 9 and reaches 3. Exactly 11 events fire, none once
// nothing is left.
TEST(WSocketHeldBytes, CountsFollowEachOneByteRead) {
  TestPeer P;
  P.Serve([](int Fd) {
    TestPeer::WriteAll(Fd, "hello world");
    char C;
    ::recv(Fd, &C, 1, 0);
  });
  LoggedSocket L;
  std::vector<std::int32_t> Readable, Read;
  L.S.OnDataAvailable = [&](TObject*, std::uint16_t) {
    Readable.push_back(L.S.RcvdCount());
    char C;
    if (L.S.Receive(&C, 1) == 1) L.Data += C;
    Read.push_back(L.S.ReadCount());
  };
  L.ConnectTo(P.Port());
  ASSERT_TRUE(RunUntil([&] { return L.Data.size() == 11; }));
  RunFor(50);
  EXPECT_EQ(L.Data, "hello world");
  ASSERT_EQ(Readable.size(), 11u) << "one event per byte, none for nothing";
  for (std::int32_t I = 0; I < 11; ++I) {
    EXPECT_EQ(Readable[static_cast<size_t>(I)], 11 - I);
    EXPECT_EQ(Read[static_cast<size_t>(I)], I + 1);
  }
  EXPECT_EQ(L.S.RcvdCount(), 0);
  L.S.SendText("x");
  L.S.Close();
}

// DrainUntilClosed with 1-byte and 100-byte reads must still collect all 100000 bytes before
// returning, followed by exactly one close.
TEST(WSocketHeldBytes, DrainUntilClosedWithSmallReadsGetsEverything) {
  for (int ReadSize : {1, 100}) {
    SCOPED_TRACE("read size " + std::to_string(ReadSize));
    const std::string Payload = Pattern(100000);
    std::atomic<bool> Go{false};
    TestPeer P;
    P.Serve([&](int Fd) {
      while (!Go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      TestPeer::WriteAll(Fd, Payload);
    });
    LoggedSocket L;
    L.S.OnDataAvailable = [&](TObject*, std::uint16_t) {
      char Buf[100];
      // ReadSize is at most 100, the size of Buf.
      int N = L.S.Receive(Buf, ReadSize);
      if (N > 0) L.Data.append(Buf, static_cast<size_t>(N));
    };
    L.ConnectTo(P.Port());
    ASSERT_TRUE(RunUntil([&] { return L.S.State() == wsConnected; }));
    Go = true;
    L.S.DrainUntilClosed();
    EXPECT_TRUE(L.Data == Payload) << L.Data.size();
    ASSERT_TRUE(RunUntil([&] { return L.Count("closed 0") > 0; }));
    RunFor(50);
    EXPECT_EQ(L.Count("closed 0"), 1);
  }
}

}  // namespace
