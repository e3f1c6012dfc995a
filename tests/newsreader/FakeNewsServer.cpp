/*
 * Runs the test news server: the constructor binds a listening socket on a loopback port the
 * kernel picks and starts one thread in Run, which accepts connections one at a time and hands
 * each to Serve. Serve cuts incoming bytes into CRLF lines, records each line in the current
 * session and gets the whole reply from Answer under FLock, so articles, login settings and the
 * hold marker set from the test thread are read consistently. A reply holding the marker is sent
 * up to it, and the rest waits on FReleased until Release or the destructor.
 */
#include "FakeNewsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

// send may write only part of the buffer, hence the loop; EINTR retries, and an error or a zero
// write reports failure. MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE in the
// test process.
bool WriteAll(int Fd, const std::string& Data) {
  std::size_t Off = 0;
  while (Off < Data.size()) {
    const ssize_t N = ::send(Fd, Data.data() + Off, Data.size() - Off, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Off += static_cast<std::size_t>(N);
  }
  return true;
}

// ASCII-only upper-casing, so verbs and header names compare without regard to letter case.
std::string Upper(std::string Text) {
  for (char& C : Text)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Text;
}

// Splits on spaces only: runs of spaces give no empty words and tabs stay inside a word, e.g.
// "XOVER  1-5" gives "XOVER" and "1-5".
std::vector<std::string> Words(const std::string& Line) {
  std::vector<std::string> Result;
  std::size_t Pos = 0;
  while (Pos < Line.size()) {
    const std::size_t Start = Line.find_first_not_of(' ', Pos);
    if (Start == std::string::npos) break;
    const std::size_t End = std::min(Line.find(' ', Start), Line.size());
    Result.push_back(Line.substr(Start, End - Start));
    Pos = End;
  }
  return Result;
}

// "*" any run, "?" one character.
bool Wildmat(const char* Text, const char* Pattern) {
  if (!*Pattern) return !*Text;
  // "*" first tries matching nothing, then eats one character of Text and tries again; "ab"
  // against "*b": the empty match compares "b" with "a" and fails, eating "a" leaves "b" against
  // "b", which matches.
  if (*Pattern == '*') return Wildmat(Text, Pattern + 1) || (*Text && Wildmat(Text + 1, Pattern));
  if (!*Text) return false;
  return (*Pattern == '?' || *Pattern == *Text) && Wildmat(Text + 1, Pattern + 1);
}

bool AllDigits(const std::string& Text) {
  // At most nine digits stays below 10^9, so std::stol cannot throw and the int32 cast cannot
  // overflow.
  return !Text.empty() && Text.size() < 10 && std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// "a", "a-" or "a-b" with a >= 1; false for anything else.
bool ParseRange(const std::string& Text, std::int32_t& Low, std::int32_t& High) {
  // Everything before the dash is the first number, so "-5" leaves it empty and fails; "5-3" is
  // accepted with High below Low and then selects no article.
  const std::size_t Dash = Text.find('-');
  const std::string First = Text.substr(0, Dash);
  if (!AllDigits(First) || std::stol(First) < 1) return false;
  Low = static_cast<std::int32_t>(std::stol(First));
  if (Dash == std::string::npos) {
    High = Low;
  } else if (Dash + 1 == Text.size()) {
    // A trailing dash means open-ended: every article at or above Low matches.
    High = INT32_MAX;
  } else {
    const std::string Last = Text.substr(Dash + 1);
    if (!AllDigits(Last)) return false;
    High = static_cast<std::int32_t>(std::stol(Last));
  }
  return true;
}

// Drops CR and LF but keeps the blank after them, so a folded Subject "a\r\n b" becomes "a b" and
// overview and XPAT lines stay single lines.
std::string Unfolded(const std::string& Value) {
  std::string Result;
  for (char C : Value)
    if (C != '\r' && C != '\n') Result += C;
  return Result;
}

// Tab-separated in the overview order: number, subject, from, date, message-id, references, a
// fixed byte count and the body's line count.
std::string OverviewLine(const TFakeArticle& A) {
  return std::to_string(A.Number) + "\t" + Unfolded(A.Subject) + "\t" + Unfolded(A.From) +
         "\tSun, 13 Dec 2026 01:00:00 +0000\t" + A.MessageID + "\t" + A.References + "\t1000\t" +
         std::to_string(A.Body.size());
}

// The article as it goes on the wire: the fixed headers, References only when non-empty, the extra
// headers, a blank line, then the body; a line starting with "." gets another "." so the lone "."
// that ends the reply cannot appear early. Subject is not unfolded here, so a folded one reaches
// the client as two header lines.
std::string ArticleText(const TFakeArticle& A) {
  std::vector<std::string> Lines = {"From: " + A.From, "Subject: " + A.Subject, "Message-ID: " + A.MessageID,
                                    "Date: Sun, 13 Dec 2026 01:00:00 +0000"};
  if (!A.References.empty()) Lines.push_back("References: " + A.References);
  Lines.insert(Lines.end(), A.ExtraHeaders.begin(), A.ExtraHeaders.end());
  Lines.emplace_back();
  Lines.insert(Lines.end(), A.Body.begin(), A.Body.end());
  std::string Text;
  for (const std::string& L : Lines) Text += (!L.empty() && L[0] == '.' ? "." : "") + L + "\r\n";
  return Text + ".\r\n";
}

}  // namespace

// The address is zero-initialized, so port 0 is bound and the kernel picks a free port, read back
// with getsockname; the thread starts only after FPort is set.
FakeNewsServer::FakeNewsServer(std::string Group) : FGroup(std::move(Group)) {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(FListen, 16) != 0)
    throw std::runtime_error("fake news server: cannot listen");
  socklen_t L = sizeof A;
  ::getsockname(FListen, reinterpret_cast<sockaddr*>(&A), &L);
  FPort = ntohs(A.sin_port);
  FThread = std::thread([this] { Run(); });
}

// FStopping is set and the active socket shut down under the lock, waking both a blocked recv and
// a held reply; shutting the listening socket then makes accept4 fail so Run returns, and only
// after join is it closed.
FakeNewsServer::~FakeNewsServer() {
  {
    std::lock_guard<std::mutex> G(FLock);
    FStopping = true;
    if (FActive >= 0) ::shutdown(FActive, SHUT_RDWR);
  }
  FReleased.notify_all();
  ::shutdown(FListen, SHUT_RDWR);
  FThread.join();
  ::close(FListen);
}

void FakeNewsServer::Add(TFakeArticle Article) {
  std::lock_guard<std::mutex> G(FLock);
  FArticles.push_back(std::move(Article));
}

void FakeNewsServer::SetLast(std::int32_t Last) {
  std::lock_guard<std::mutex> G(FLock);
  FLast = Last;
}

// Serve holds only while the marker is non-empty, so an empty Marker turns holding off for later
// replies.
void FakeNewsServer::HoldAfter(std::string Marker) {
  std::lock_guard<std::mutex> G(FLock);
  FHoldMarker = std::move(Marker);
}

// The settings apply from the next command on, the current connection included; the per-connection
// USER and login state is reset only when Run accepts a new connection.
void FakeNewsServer::RequireLogin(std::string User, std::string Password, bool Ignored) {
  std::lock_guard<std::mutex> G(FLock);
  FLoginRequired = true;
  FLoginIgnored = Ignored;
  FLoginUser = std::move(User);
  FLoginPassword = std::move(Password);
}

// The marker is cleared under FLock before notifying because the wait in Serve tests it under that
// lock; clearing it also stops holding later replies.
void FakeNewsServer::Release() {
  {
    std::lock_guard<std::mutex> G(FLock);
    FHoldMarker.clear();
  }
  FReleased.notify_all();
}

// Returns a copy taken under the lock, so the test can read it while the server thread keeps
// appending.
std::vector<std::vector<std::string>> FakeNewsServer::Sessions() {
  std::lock_guard<std::mutex> G(FLock);
  return FSessions;
}

std::vector<std::string> FakeNewsServer::Commands() {
  std::vector<std::string> All;
  for (const auto& S : Sessions()) All.insert(All.end(), S.begin(), S.end());
  return All;
}

// One connection at a time: a later client waits in the listen backlog until Serve returns for the
// current one. A new session list is opened before any line is recorded, so FSessions.back() in
// Serve exists.
void FakeNewsServer::Run() {
  for (;;) {
    const int Fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    // EINTR retries; any other failure, including the one the destructor's shutdown causes, ends
    // the thread.
    if (Fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    {
      std::lock_guard<std::mutex> G(FLock);
      // A connection accepted once the destructor has begun is closed without a greeting.
      if (FStopping) {
        ::close(Fd);
        return;
      }
      // Published so the destructor can shut this socket down and unblock Serve.
      FActive = Fd;
      FSessions.emplace_back();
      FSessionUser.clear();
      FSessionAuthed = false;
    }
    Serve(Fd);
    {
      std::lock_guard<std::mutex> G(FLock);
      FActive = -1;
    }
    ::close(Fd);
  }
}

void FakeNewsServer::Serve(int Fd) {
  if (!WriteAll(Fd, "200 fake news server ready\r\n")) return;
  std::string Pending;
  char Buffer[4096];
  // A line is taken only once a full CRLF is buffered, so a command split over several recv calls
  // and several commands in one are both handled; a bare LF never ends a line.
  for (;;) {
    const std::size_t End = Pending.find("\r\n");
    if (End == std::string::npos) {
      const ssize_t N = ::recv(Fd, Buffer, sizeof Buffer, 0);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) return;
      Pending.append(Buffer, static_cast<std::size_t>(N));
      continue;
    }
    const std::string Line = Pending.substr(0, End);
    Pending.erase(0, End + 2);
    bool Quit = false;
    std::string Reply;
    std::size_t Held = std::string::npos;
    {
      std::lock_guard<std::mutex> G(FLock);
      // Recording and answering under one lock keeps Sessions in step with the replies sent.
      FSessions.back().push_back(Line);
      Reply = Answer(Line, Quit);
      // Held becomes the offset just past the first occurrence of the marker in the reply.
      if (!FHoldMarker.empty() && (Held = Reply.find(FHoldMarker)) != std::string::npos) Held += FHoldMarker.size();
    }
    if (Held != std::string::npos) {
      // The part up to the marker goes out before the wait, so the client sees a reply that has
      // started; the lock is retaken only after the write, so Release from the test thread never
      // waits on it.
      if (!WriteAll(Fd, Reply.substr(0, Held))) return;
      Reply.erase(0, Held);
      std::unique_lock<std::mutex> G(FLock);
      // Wakes when Release clears the marker or the destructor sets FStopping.
      FReleased.wait(G, [this] { return FHoldMarker.empty() || FStopping; });
    }
    if (!WriteAll(Fd, Reply) || Quit) return;
  }
}

// Called with FLock held by Serve. Sorted is rebuilt on each call, so articles added mid-session
// show up, ordered by number whatever order they were added in.
std::string FakeNewsServer::Answer(const std::string& Command, bool& Quit) {
  const std::vector<std::string> W = Words(Command);
  const std::string Verb = W.empty() ? std::string() : Upper(W[0]);
  std::vector<const TFakeArticle*> Sorted;
  for (const TFakeArticle& A : FArticles) Sorted.push_back(&A);
  std::sort(Sorted.begin(), Sorted.end(), [](auto* X, auto* Y) { return X->Number < Y->Number; });
  if (Verb == "QUIT") {
    Quit = true;
    return "205 bye\r\n";
  }
  if (Verb == "MODE") return "200 reader\r\n";
  // USER is stored without a check; PASS compares both name and password.
  if (Verb == "AUTHINFO" && W.size() == 3 && Upper(W[1]) == "USER") {
    FSessionUser = W[2];
    return "381 Password required\r\n";
  }
  if (Verb == "AUTHINFO" && W.size() == 3 && Upper(W[1]) == "PASS") {
    if (FSessionUser.empty()) return "482 Authentication commands issued out of sequence\r\n";
    if (FSessionUser != FLoginUser || W[2] != FLoginPassword) return "481 Authentication failed\r\n";
    // With Ignored the reply is still 281 but the session stays unauthenticated, so the next
    // command gets 480.
    FSessionAuthed = !FLoginIgnored;
    return "281 Authentication accepted\r\n";
  }
  // Placed after QUIT, MODE and AUTHINFO, so only those work before login.
  if (FLoginRequired && !FSessionAuthed) return "480 Authentication required\r\n";
  if (Verb == "GROUP") {
    if (W.size() != 2 || W[1] != FGroup) return "411 No such group\r\n";
    // SetLast overrides the last number only when non-negative; articles 3 and 7 without SetLast
    // give "211 2 3 7", an empty table gives "211 0 1 0".
    const std::int32_t Last = FLast >= 0 ? FLast : (Sorted.empty() ? 0 : Sorted.back()->Number);
    const std::int32_t First = Sorted.empty() ? 1 : Sorted.front()->Number;
    return "211 " + std::to_string(Sorted.size()) + " " + std::to_string(First) + " " + std::to_string(Last) + " " +
           FGroup + "\r\n";
  }
  if (Verb == "XOVER") {
    std::int32_t Low = 0, High = 0;
    if (W.size() != 2 || !ParseRange(W[1], Low, High)) return "501 Syntax error in range\r\n";
    std::string Text = "224 Overview information follows\r\n";
    for (const TFakeArticle* A : Sorted)
      if (A->Number >= Low && A->Number <= High) Text += OverviewLine(*A) + "\r\n";
    return Text + ".\r\n";
  }
  if (Verb == "ARTICLE") {
    if (W.size() != 2) return "420 No current article\r\n";
    for (const TFakeArticle* A : Sorted) {
      // By message-id the reply carries number 0; by number the word must equal the decimal form
      // exactly, so "07" does not find article 7.
      if (W[1] == A->MessageID) return "220 0 " + A->MessageID + "\r\n" + ArticleText(*A);
      if (W[1] == std::to_string(A->Number))
        return "220 " + W[1] + " " + A->MessageID + "\r\n" + ArticleText(*A);
    }
    // Words yields no empty words, so W[1][0] exists; an argument starting with "<" is taken as a
    // message-id.
    return W[1][0] == '<' ? "430 No such article\r\n" : "423 No such article number\r\n";
  }
  if (Verb == "XPAT") {
    std::int32_t Low = 0, High = 0;
    if (W.size() < 4 || !ParseRange(W[2], Low, High)) return "501 Syntax error\r\n";
    // Only References, Subject and From have values; any other header is empty and matches only a
    // pattern such as "*".
    const std::string Header = Upper(W[1]);
    std::string Text = "221 Header follows\r\n";
    for (const TFakeArticle* A : Sorted) {
      if (A->Number < Low || A->Number > High) continue;
      const std::string Value = Header == "REFERENCES" ? A->References
                                : Header == "SUBJECT"  ? Unfolded(A->Subject)
                                : Header == "FROM"     ? A->From
                                                       : std::string();
      // Patterns from the fourth word on are alternatives and an article is listed once, at its
      // first match; since Words splits on spaces, a pattern cannot hold a space.
      for (std::size_t P = 3; P < W.size(); ++P)
        if (Wildmat(Value.c_str(), W[P].c_str())) {
          Text += std::to_string(A->Number) + " " + Value + "\r\n";
          break;
        }
    }
    return Text + ".\r\n";
  }
  return "500 What?\r\n";
}
