// Line mode and the synchronous wait against a loopback peer that writes
// exactly the chunks the test hands it, one read notification each.
#include "net/WSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "net/TestPeer.h"
#include "support/EventLoop.h"

using testsupport::RunFor;
using testsupport::RunUntil;

namespace {

using Strings = std::vector<std::string>;

// A peer driven from the test: Write queues a chunk, Close ends the
// connection; what the socket sends back is collected.
class ChunkPeer {
 public:
  // FPeer hands Run the connected descriptor; Run shares FLock with Write, Close and Received on
  // the test side.
  ChunkPeer() {
    FPeer.Serve([this](int Fd) { Run(Fd); });
  }
  ~ChunkPeer() {
    // Run only returns on a close command, so without this Join would wait on a loop that never
    // ends.
    Close();
    FPeer.Join();
  }
  int Port() const { return FPeer.Port(); }
  void Write(const std::string& Chunk) { Push(Chunk, false); }
  void Close() { Push("", true); }
  std::string Received() {
    std::lock_guard<std::mutex> G(FLock);
    return FReceived;
  }

 private:
  struct Cmd { std::string Data; bool Close; };
  void Push(const std::string& Data, bool Close) {
    std::lock_guard<std::mutex> G(FLock);
    FCmds.push_back({Data, Close});
    // The notify wakes Run from its 5 ms wait so a queued chunk goes out at once.
    FCv.notify_one();
  }
  // Each turn first collects whatever the socket sent, then takes at most one command. Each chunk
  // is written whole and on its own turn, and once a close command is taken no later command is
  // taken.
  void Run(int Fd) {
    for (;;) {
      char Buf[4096];
      ssize_t N;
      // MSG_DONTWAIT makes recv fail instead of block when nothing is waiting, so this loop ends
      // as soon as the incoming bytes are drained.
      while ((N = ::recv(Fd, Buf, sizeof Buf, MSG_DONTWAIT)) > 0) {
        std::lock_guard<std::mutex> G(FLock);
        FReceived.append(Buf, static_cast<size_t>(N));
      }
      std::unique_lock<std::mutex> G(FLock);
      // The 5 ms limit keeps the loop polling for echoed bytes even when the test queues nothing.
      FCv.wait_for(G, std::chrono::milliseconds(5), [this] { return !FCmds.empty(); });
      if (FCmds.empty()) continue;
      Cmd C = FCmds.front();
      FCmds.pop_front();
      // The lock is released before writing, so a long write does not block the test thread's
      // Write or Received.
      G.unlock();
      if (C.Close) return;
      TestPeer::WriteAll(Fd, C.Data);
    }
  }
  TestPeer FPeer;
  std::mutex FLock;
  std::condition_variable FCv;
  std::deque<Cmd> FCmds;
  std::string FReceived;
};

// A line-mode socket that logs each event: "N:bytes" for data, where N is
// RcvdCount when the event fired and bytes what one Receive of at most
// ReadSize gave.
template <class TSocketClass = TWSocket>
struct BasicLineSocket {
  TSocketClass S{nullptr};
  Strings Log;
  // Caps each Receive; tests lower it to read one line in several parts.
  int ReadSize = 4096;
  std::function<void()> AfterRead;

  BasicLineSocket() {
    S.SetLineMode(true);
    S.OnSessionConnected = [this](TObject*, std::uint16_t E) { Log.push_back("connected " + std::to_string(E)); };
    S.OnSessionClosed = [this](TObject*, std::uint16_t E) { Log.push_back("closed " + std::to_string(E)); };
    S.OnDataAvailable = [this](TObject*, std::uint16_t) { Read(); };
  }
  void Read() {
    // RcvdCount is read before Receive, so the logged number is what the socket offered when the
    // event fired, e.g. "4:ab\r\n" for the whole line.
    const std::int32_t Count = S.RcvdCount();
    std::string Buf(static_cast<size_t>(ReadSize), '\0');
    const int N = S.Receive(Buf.data(), ReadSize);
    // A Receive of zero or less logs nothing, so DataEvents counts only reads that returned bytes.
    if (N <= 0) return;
    Log.push_back(std::to_string(Count) + ":" + Buf.substr(0, static_cast<size_t>(N)));
    if (auto Then = AfterRead) Then();  // a copy: the hook may replace itself
  }
  bool Connect(int Port) {
    S.SetAddr("127.0.0.1");
    S.SetPort(std::to_string(Port));
    S.Connect();
    // RunUntil pumps events until the socket is connected or RunUntil's time limit runs out.
    return RunUntil([&] { return S.State() == wsConnected; });
  }
  // Runs until the socket holds Held bytes, then lets any event settle.
  bool Holds(std::int32_t Held) {
    bool Ok = RunUntil([&] { return S.HeldCount() == Held; });
    // Pumping on after the count is reached gives a wrongly fired data event time to show up in
    // Log.
    RunFor(20);
    return Ok && S.HeldCount() == Held;
  }
  size_t DataEvents() const {
    return static_cast<size_t>(std::count_if(Log.begin(), Log.end(), [](const std::string& E) {
      // Only data entries contain a colon; the "connected" and "closed" entries do not.
      return E.find(':') != std::string::npos;
    }));
  }
};
using LineSocket = BasicLineSocket<>;

// Counts the line limit being hit; what happens then is left to the socket.
class LimitProbeSocket : public TWSocket {
 public:
  using TWSocket::TWSocket;
  int Exceeded = 0;
  // The base call is kept so the socket's own handling of ClearData is unchanged; only the count
  // is added.
  void NotifyLineLimitExceeded(std::int32_t Count, bool& ClearData) override {
    ++Exceeded;
    TWSocket::NotifyLineLimitExceeded(Count, ClearData);
  }
};

// ---------------------------------------------------------------- assembly

TEST(LineMode, TerminatorSplitOverThreeReadsGivesOneLineAfterTheThird) {
  ChunkPeer Peer;
  LineSocket L;
  ASSERT_TRUE(L.Connect(Peer.Port()));
  Peer.Write("ab");
  // Two bytes with no terminator are held and raise no event.
  ASSERT_TRUE(L.Holds(2));
  Peer.Write("\r");
  // "\r" alone does not end a "\r\n" line, so still only the connect is logged.
  ASSERT_TRUE(L.Holds(3));
  EXPECT_EQ(L.Log, (Strings{"connected 0"}));
  Peer.Write("\n");
  ASSERT_TRUE(RunUntil([&] { return L.Log.size() == 2; }));
  EXPECT_EQ(L.Log, (Strings{"connected 0", "4:ab\r\n"}));
  EXPECT_EQ(L.S.HeldCount(), 0);
}

TEST(LineMode, LinesOfOneReadComeOneEventEachInOrder) {
  struct Case { const char* Name; std::string LineEnd, Chunk; Strings Lines; };
  const std::vector<Case> Cases = {
      {"crlf", "\r\n", "one\r\ntwo!\r\n", {"5:one\r\n", "6:two!\r\n"}},
      {"lf", "\n", "a\nbb\n\n", {"2:a\n", "3:bb\n", "1:\n"}},
      {"three bytes", "END", "xENDyyENEND", {"4:xEND", "7:yyENEND"}},
      {"zero bytes inside", "\r\n", std::string("a\0b\r\n", 5), {std::string("5:a\0b\r\n", 7)}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ChunkPeer Peer;
    LineSocket L;
    L.S.SetLineEnd(C.LineEnd);
    ASSERT_TRUE(L.Connect(Peer.Port()));
    Peer.Write(C.Chunk);
    ASSERT_TRUE(RunUntil([&] { return L.DataEvents() == C.Lines.size(); }));
    // Pumping on after the expected count catches any extra event, which would fail the equality
    // below.
    RunFor(20);
    Strings Expected = {"connected 0"};
    Expected.insert(Expected.end(), C.Lines.begin(), C.Lines.end());
    EXPECT_EQ(L.Log, Expected);
  }
}

// A large read holding thousands of lines, some split across reads, hands
// every line out once, in order.
TEST(LineMode, ThousandsOfLinesFromLargeWritesComeOnceInOrder) {
  ChunkPeer Peer;
  LineSocket L;
  Strings Lines;
  L.S.OnDataAvailable = [&](TObject*, std::uint16_t) { Lines.push_back(L.S.ReceiveText()); };
  ASSERT_TRUE(L.Connect(Peer.Port()));
  std::string All;
  Strings Expected;
  for (int I = 0; I < 20000; ++I) {
    Expected.push_back(std::to_string(I) + std::string(static_cast<size_t>(I % 97), '.') + "\r\n");
    All += Expected.back();
  }
  // Chunks of 300001 bytes end inside lines, so some lines are split across reads.
  for (size_t Pos = 0; Pos < All.size(); Pos += 300001) Peer.Write(All.substr(Pos, 300001));
  ASSERT_TRUE(RunUntil([&] { return Lines.size() >= Expected.size(); }, 20000)) << Lines.size();
  // Comparing with == under EXPECT_TRUE keeps a failure from printing both twenty-thousand-line
  // vectors.
  EXPECT_TRUE(Lines == Expected);
  EXPECT_EQ(L.S.HeldCount(), 0);
}

// Lines of more than one read-ahead and the close right behind them: every
// line first, then the close once.
TEST(LineMode, LinesWrittenJustBeforeTheCloseAllComeBeforeIt) {
  ChunkPeer Peer;
  LineSocket L;
  Strings Lines;
  // The handler replaces the logging Read, so Log holds only the connect and close entries.
  L.S.OnDataAvailable = [&](TObject*, std::uint16_t) { Lines.push_back(L.S.ReceiveText()); };
  ASSERT_TRUE(L.Connect(Peer.Port()));
  std::string All;
  Strings Expected;
  for (int I = 0; I < 5000; ++I) {
    Expected.push_back("line " + std::to_string(I) + std::string(static_cast<size_t>(I % 50), '-') + "\r\n");
    All += Expected.back();
  }
  Peer.Write(All);
  // The close is queued right behind the data, so it reaches the socket while lines are still
  // held.
  Peer.Close();
  ASSERT_TRUE(RunUntil([&] { return !L.Log.empty() && L.Log.back() == "closed 0"; }, 20000));
  // The extra pumping checks that no line and no second close arrive after the first close.
  RunFor(50);
  EXPECT_TRUE(Lines == Expected) << Lines.size();
  EXPECT_EQ(L.Log, (Strings{"connected 0", "closed 0"}));
}

// A reader taking 3 bytes at a time gets the line in pieces, and the next
// line only once the first has been read completely.
TEST(LineMode, HandlerReadingALineInPartsGetsItAllBeforeTheNext) {
  ChunkPeer Peer;
  LineSocket L;
  L.ReadSize = 3;
  ASSERT_TRUE(L.Connect(Peer.Port()));
  Peer.Write("abcd\r\nxy\r\n");
  ASSERT_TRUE(RunUntil([&] { return L.DataEvents() == 4; }));
  // With 3-byte reads the count is what remains of the current line: "abcd\r\n" gives 6 then 3,
  // and "xy\r\n" gives 4 then 1; "xy" is offered only after "d\r\n" is taken.
  EXPECT_EQ(L.Log, (Strings{"connected 0", "6:abc", "3:d\r\n", "4:xy\r", "1:\n"}));
  EXPECT_EQ(L.S.HeldCount(), 0);
}

TEST(LineMode, ReceiveTextInTheHandlerReturnsExactlyTheLine) {
  ChunkPeer Peer;
  LineSocket L;
  Strings Lines;
  L.S.OnDataAvailable = [&](TObject*, std::uint16_t) { Lines.push_back(L.S.ReceiveText()); };
  ASSERT_TRUE(L.Connect(Peer.Port()));
  const std::string Long(1000, 'z');
  // "third" has no terminator in the first write; the second write completes it into the third
  // line.
  Peer.Write("first\r\n" + Long + "\r\nthird");
  Peer.Write("\r\n");
  ASSERT_TRUE(RunUntil([&] { return Lines.size() == 3; }));
  EXPECT_EQ(Lines, (Strings{"first\r\n", Long + "\r\n", "third\r\n"}));
}

TEST(LineMode, WithoutAHandlerLinesAreDroppedAndNothingHangs) {
  ChunkPeer Peer;
  LineSocket L;
  L.S.OnDataAvailable = nullptr;
  ASSERT_TRUE(L.Connect(Peer.Port()));
  Peer.Write("a\r\nb\r\npartial");
  // With no handler "a\r\n" and "b\r\n" are dropped, and only the 7 bytes of "partial" stay held.
  ASSERT_TRUE(L.Holds(7));
  L.S.OnDataAvailable = [&](TObject*, std::uint16_t) { L.Read(); };
  Peer.Write("\r\nnext\r\n");
  ASSERT_TRUE(RunUntil([&] { return L.DataEvents() == 2; }));
  // The held "partial" joins the new terminator into one 9-byte line.
  EXPECT_EQ(L.Log, (Strings{"connected 0", "9:partial\r\n", "6:next\r\n"}));
}

TEST(LineMode, UnterminatedLastLineComesBeforeTheClose) {
  ChunkPeer Peer;
  LineSocket L;
  ASSERT_TRUE(L.Connect(Peer.Port()));
  Peer.Write("done\r\nabc");
  ASSERT_TRUE(L.Holds(3));
  Peer.Close();
  ASSERT_TRUE(RunUntil([&] { return L.Log.back() == "closed 0"; }));
  // The unterminated "abc" is handed out as data before the close is reported, and nothing stays
  // held.
  EXPECT_EQ(L.Log, (Strings{"connected 0", "6:done\r\n", "3:abc", "closed 0"}));
  EXPECT_EQ(L.S.HeldCount(), 0);
}

// ---------------------------------------------------------------- limit

TEST(LineMode, LineLimitWithClearDataTrueDiscardsAndStartsAfresh) {
  ChunkPeer Peer;
  LineSocket L;
  L.S.SetLineLimit(10);
  std::vector<std::int32_t> Exceeded;
  L.S.OnLineLimitExceeded = [&](TObject*, std::int32_t N, bool& Clear) {
    EXPECT_TRUE(Clear) << "preset to true";
    Exceeded.push_back(N);
  };
  ASSERT_TRUE(L.Connect(Peer.Port()));
  Peer.Write("12345678");
  ASSERT_TRUE(L.Holds(8));
  EXPECT_TRUE(Exceeded.empty());
  // 8 held plus 5 new is 13, over the limit of 10, so the handler is called once with 13.
  Peer.Write("90abc");
  ASSERT_TRUE(L.Holds(0));
  EXPECT_EQ(Exceeded, (std::vector<std::int32_t>{13}));
  // With the bytes discarded the next line starts fresh: "90abc" is not part of it.
  Peer.Write("xy\r\n");
  ASSERT_TRUE(RunUntil([&] { return L.DataEvents() == 1; }));
  EXPECT_EQ(L.Log, (Strings{"connected 0", "4:xy\r\n"}));
}

TEST(LineMode, LineLimitWithClearDataFalseAsksAgainAtEveryRead) {
  ChunkPeer Peer;
  LineSocket L;
  L.S.SetLineLimit(10);
  std::vector<std::int32_t> Exceeded;
  L.S.OnLineLimitExceeded = [&](TObject*, std::int32_t N, bool& Clear) {
    Exceeded.push_back(N);
    // Keeping the data means the next read over the limit asks again: 12 after the first write, 15
    // after the second.
    Clear = false;
  };
  ASSERT_TRUE(L.Connect(Peer.Port()));
  Peer.Write("1234567890ab");
  ASSERT_TRUE(L.Holds(12));
  Peer.Write("cde");
  ASSERT_TRUE(L.Holds(15));
  Peer.Write("\r\n");
  ASSERT_TRUE(RunUntil([&] { return L.DataEvents() == 1; }));
  EXPECT_EQ(Exceeded, (std::vector<std::int32_t>{12, 15}));
  // The terminator ends the 17-byte line without another call, and nothing kept was lost.
  EXPECT_EQ(L.Log, (Strings{"connected 0", "17:1234567890abcde\r\n"}));
}

TEST(LineMode, LineLimitWithoutAHandlerDiscards) {
  ChunkPeer Peer;
  BasicLineSocket<LimitProbeSocket> L;
  L.S.SetLineLimit(4);
  ASSERT_TRUE(L.Connect(Peer.Port()));
  Peer.Write("abcdef");
  // Holding nothing is also the state before the bytes arrive: wait for the limit.
  ASSERT_TRUE(RunUntil([&] { return L.S.Exceeded == 1; }));
  EXPECT_EQ(L.S.HeldCount(), 0);
  Peer.Write("ok\r\n");
  ASSERT_TRUE(RunUntil([&] { return L.DataEvents() == 1; }));
  EXPECT_EQ(L.Log, (Strings{"connected 0", "4:ok\r\n"}));
}

// ---------------------------------------------------------------- echo and editing

TEST(LineMode, EchoWithoutEditingSendsEveryChunkBackUnchanged) {
  ChunkPeer Peer;
  LineSocket L;
  L.S.SetLineEcho(true);
  ASSERT_TRUE(L.Connect(Peer.Port()));
  Peer.Write("he\bl");
  // Without editing the backspace is stored as a byte like any other: four bytes are held.
  ASSERT_TRUE(L.Holds(4));
  Peer.Write("lo\t\r\n");
  ASSERT_TRUE(RunUntil([&] { return Peer.Received() == "he\bllo\t\r\n"; }));
  ASSERT_TRUE(RunUntil([&] { return L.DataEvents() == 1; }));
  EXPECT_EQ(L.Log.back(), "9:he\bllo\t\r\n");
}

TEST(LineMode, EditingAppliesBackspaceAndTab) {
  struct Case { const char* Name; Strings Chunks; std::string Line, Echo; };
  const std::vector<Case> Cases = {
      {"backspace", {"ab\bc\r\n"}, "ac\r\n", "ab\b \bc\r\n"},
      {"backspace in a later read", {"ab", "\b\bxy\r\n"}, "xy\r\n", "ab\b \b\b \bxy\r\n"},
      {"backspace at the start", {"\b\bz\r\n"}, "z\r\n", "z\r\n"},
      {"tab after two letters", {"ab\t", "|\r\n"}, "ab      |\r\n", "ab      |\r\n"},
      {"tab at a tab stop", {"12345678\t|\r\n"}, "12345678        |\r\n", "12345678        |\r\n"},
      {"tab then backspace", {"a\t\bb\r\n"}, "a      b\r\n", "a       \b \bb\r\n"},
  };
  // Each case runs without and with echo; without echo the peer must receive nothing back.
  for (bool Echo : {false, true}) {
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (Echo ? " with echo" : ""));
      ChunkPeer Peer;
      LineSocket L;
      L.S.SetLineEdit(true);
      L.S.SetLineEcho(Echo);
      ASSERT_TRUE(L.Connect(Peer.Port()));
      for (const std::string& Chunk : C.Chunks) {
        Peer.Write(Chunk);
        // Pumping after each chunk lets it arrive as its own read, which the "later read" case
        // needs.
        RunFor(30);
      }
      ASSERT_TRUE(RunUntil([&] { return L.DataEvents() == 1; }));
      EXPECT_EQ(L.Log.back(), std::to_string(C.Line.size()) + ":" + C.Line);
      if (Echo) {
        EXPECT_TRUE(RunUntil([&] { return Peer.Received() == C.Echo; })) << Peer.Received();
      } else {
        EXPECT_EQ(Peer.Received(), "");
      }
    }
  }
}

// ---------------------------------------------------------------- switching

// Switched off in the middle of a line: raw reads return the unread rest
// (with its terminator, once) and then the bytes behind it, in order.
TEST(LineModeSwitch, OffInTheMiddleOfALineKeepsTheRestFirst) {
  ChunkPeer Peer;
  LineSocket L;
  L.ReadSize = 2;
  // After the first 2-byte read the hook switches to raw mode with full reads and removes itself;
  // Read's copy keeps the lambda alive while it runs.
  L.AfterRead = [&] {
    L.S.SetLineMode(false);
    L.ReadSize = 4096;
    L.AfterRead = nullptr;
  };
  ASSERT_TRUE(L.Connect(Peer.Port()));
  Peer.Write("abcdef\r\nnext\r\n");
  ASSERT_TRUE(RunUntil([&] { return L.DataEvents() == 2; }));
  RunFor(30);
  // "8:ab" counts the whole first line; the raw read then gets its 6-byte rest plus the 6-byte
  // "next\r\n", 12 in all.
  EXPECT_EQ(L.Log, (Strings{"connected 0", "8:ab", "12:cdef\r\nnext\r\n"}));
  EXPECT_EQ(L.S.HeldCount(), 0);
  Peer.Write("raw");
  ASSERT_TRUE(RunUntil([&] { return L.DataEvents() == 3; }));
  EXPECT_EQ(L.Log.back(), "3:raw");
}

// Line to raw and back: each re-offer stops once a pass takes nothing, so a
// held partial line waits for its end instead of spinning.
TEST(LineModeSwitch, ReofferingStopsWhenAPassTakesNothing) {
  ChunkPeer Peer;
  LineSocket L;
  int Step = 0;
  // Step 1 logs "one\r\n" and goes raw. Step 2 takes 5 raw bytes, "two\r\n", with 8 waiting
  // ("two\r\nthr"), and goes back to line mode; "thr" has no terminator, so no further pass runs.
  L.S.OnDataAvailable = [&](TObject*, std::uint16_t) {
    ++Step;
    if (Step == 1) {  // the first line, then raw mode
      L.Read();
      L.S.SetLineMode(false);
    } else if (Step == 2) {  // raw: five bytes, then lines again
      L.ReadSize = 5;
      L.Read();
      L.ReadSize = 4096;
      L.S.SetLineMode(true);
    } else {
      L.Read();
    }
  };
  ASSERT_TRUE(L.Connect(Peer.Port()));
  Peer.Write("one\r\ntwo\r\nthr");
  ASSERT_TRUE(L.Holds(3));
  EXPECT_EQ(L.Log, (Strings{"connected 0", "5:one\r\n", "8:two\r\n"}));
  Peer.Write("ee\r\n");
  ASSERT_TRUE(RunUntil([&] { return L.DataEvents() == 3; }));
  // "thr" held from before plus "ee\r\n" form one 7-byte line.
  EXPECT_EQ(L.Log.back(), "7:three\r\n");
}

TEST(LineModeSwitch, RawModeReaderTakingNothingLeavesHeldBytesAlone) {
  ChunkPeer Peer;
  LineSocket L;
  bool Reading = true;
  int Offers = 0;
  L.S.OnDataAvailable = [&](TObject*, std::uint16_t) {
    ++Offers;
    if (!Reading) return;
    L.Read();
    L.S.SetLineMode(false);
    Reading = false;
  };
  ASSERT_TRUE(L.Connect(Peer.Port()));
  Peer.Write("one\r\nheld");
  ASSERT_TRUE(L.Holds(4));
  RunFor(50);
  // After a raw pass that takes nothing the held bytes are not offered again.
  EXPECT_EQ(Offers, 2) << "the line, then one raw offer of the held bytes";
  EXPECT_EQ(L.S.HeldCount(), 4);
  EXPECT_EQ(L.S.RcvdCount(), 4) << "held bytes are what a raw read gets next";
  char Buf[16];
  EXPECT_EQ(L.S.Receive(Buf, sizeof Buf), 4);
  EXPECT_EQ(std::string(Buf, 4), "held");
}

// Raw mode, as the NNTP client uses the socket: at most the requested bytes,
// straight from the socket, with the notification's error.
TEST(LineModeSwitch, RawModeReadsStraightFromTheSocket) {
  ChunkPeer Peer;
  LineSocket L;
  L.S.SetLineMode(false);
  L.ReadSize = 4;
  ASSERT_TRUE(L.Connect(Peer.Port()));
  Peer.Write("0123456789");
  ASSERT_TRUE(RunUntil([&] { return L.DataEvents() == 3; }));
  // With 4-byte raw reads each event's count is the bytes still waiting: 10, then 6, then 2.
  EXPECT_EQ(L.Log, (Strings{"connected 0", "10:0123", "6:4567", "2:89"}));
  EXPECT_EQ(L.S.HeldCount(), 0);
}

// ---------------------------------------------------------------- synchronous wait

TEST(SyncWait, RunAndWaitPumpsUntilTheFlagIsSet) {
  ChunkPeer Peer;
  TWSocket S(nullptr);
  bool Connected = false;
  S.OnSessionConnected = [&](TObject*, std::uint16_t) { Connected = true; };
  S.SetAddr("127.0.0.1");
  S.SetPort(std::to_string(Peer.Port()));
  S.SetTimeout(5000);
  // RunAndWait runs the connect, then pumps until Connected is set; 0 means the flag was set
  // within the timeout.
  EXPECT_EQ(S.RunAndWait([&] { S.Connect(); }, Connected), 0);
  EXPECT_TRUE(Connected);
  EXPECT_EQ(S.State(), wsConnected);
}

TEST(SyncWait, WaitEndsWith12001OnTimeoutOrQuit) {
  TWSocket S(nullptr);
  bool Never = false;
  S.SetTimeout(50);
  // With a flag that is never set, both calls return 12001 after the 50 ms timeout; RunAndWait
  // still runs its action first.
  EXPECT_EQ(S.WaitForFlag(Never), 12001);
  bool Ran = false;
  EXPECT_EQ(S.RunAndWait([&] { Ran = true; }, Never), 12001);
  EXPECT_TRUE(Ran);
  // A quit message seen by the component's own pump ends a wait without limit.
  S.SetTimeout(0);
  S.SetMultiThreaded(true);
  // The quit is posted before the wait starts; without it a wait with no limit on a flag that is
  // never set would not return.
  PostQuitMessage(0);
  EXPECT_EQ(S.WaitForFlag(Never), 12001);
  EXPECT_TRUE(S.QuitSeen());
}

}  // namespace
