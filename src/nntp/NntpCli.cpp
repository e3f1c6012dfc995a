#include "nntp/NntpCli.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <istream>
#include <ostream>
#include <strings.h>

#include "nntp/NntpParsers.h"

namespace {

// Error reported for a status line that carries no usable reply code, so that
// garbage from the server never completes a request as a success.
constexpr std::uint16_t kInvalidReplyError = 999;

bool IsTrimmed(unsigned char C) { return C <= ' '; }

std::string TrimBlanksAndControls(const std::string& S) {
  std::size_t B = 0, E = S.size();
  while (B < E && IsTrimmed(static_cast<unsigned char>(S[B]))) ++B;
  while (E > B && IsTrimmed(static_cast<unsigned char>(S[E - 1]))) --E;
  return S.substr(B, E - B);
}

// "yymmdd hhnnss" of a day count (days from 30 December 1899, time as
// fraction); 0 means the current local time.
std::string FormatSince(double Since) {
  int Y, Mo, D, H, Mi, S;
  if (Since == 0) {
    std::time_t Now = std::time(nullptr);
    std::tm T{};
    localtime_r(&Now, &T);
    Y = T.tm_year + 1900;
    Mo = T.tm_mon + 1;
    D = T.tm_mday;
    H = T.tm_hour;
    Mi = T.tm_min;
    S = T.tm_sec;
  } else {
    double Days = std::trunc(Since);
    long long Ms = std::llround(std::fabs(Since - Days) * 86400000.0);
    long long Day = static_cast<long long>(Days);
    if (Ms >= 86400000LL) {
      Ms -= 86400000LL;
      ++Day;
    }
    // Civil date of a day number (days since 1970-01-01), proleptic Gregorian.
    long long Z = Day - 25569 + 719468;
    long long Era = (Z >= 0 ? Z : Z - 146096) / 146097;
    long long Doe = Z - Era * 146097;
    long long Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
    long long Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
    long long Mp = (5 * Doy + 2) / 153;
    D = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
    Mo = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
    Y = static_cast<int>(Yoe + Era * 400 + (Mo <= 2 ? 1 : 0));
    long long Secs = Ms / 1000;
    H = static_cast<int>(Secs / 3600);
    Mi = static_cast<int>(Secs / 60 % 60);
    S = static_cast<int>(Secs % 60);
  }
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%02d%02d%02d %02d%02d%02d", ((Y % 100) + 100) % 100, Mo, D, H, Mi, S);
  return Buf;
}

}  // namespace

// ---------------------------------------------------------------- lifetime

TNntpCli::TNntpCli(TComponent* AOwner) : TComponent(AOwner) {
  FNotifyWindow = AllocateHWnd([this](TMessage& Msg) { WndProc(Msg); });
  FReceiveBuffer[0] = 0;
  FWSocket = new TWSocket(this);
  FWSocket->OnSessionConnected = [this](TObject* S, std::uint16_t E) { SocketSessionConnected(S, E); };
  FWSocket->OnDataAvailable = [this](TObject* S, std::uint16_t E) { SocketDataAvailable(S, E); };
  FWSocket->OnSessionClosed = [this](TObject* S, std::uint16_t E) { SocketSessionClosed(S, E); };
  FWSocket->OnDnsLookupDone = [this](TObject* S, std::uint16_t E) { SocketDnsLookupDone(S, E); };
  FWSocket->OnTlsDone = [this](TObject* S, std::uint16_t E) { SocketTlsDone(S, E); };
}

TNntpCli::~TNntpCli() {
  Destroying();
  // The socket goes first: its close must not reach a half-destroyed client.
  delete FWSocket;
  FWSocket = nullptr;
  DeallocateHWnd(FNotifyWindow);
  FNotifyWindow = 0;
  std::fill(FPassWord.begin(), FPassWord.end(), '\0');
}

void TNntpCli::WndProc(TMessage& Msg) {
  if (Msg.Msg == WM_NNTP_REQUEST_DONE) {
    if (OnRequestDone)
      OnRequestDone(this, static_cast<TNntpRequest>(Msg.WParam & 0xFF), LoWord(Msg.LParam));
  } else if (Msg.Msg == WM_NNTP_CONNECT_LATER) {
    // Only the Connect that posted this may start; an Abort or another
    // session since then has taken its place.
    if (Msg.WParam == FSessionGeneration && FState == nntpDnsLookup && FRequestType == nntpConnect) {
      try {
        FWSocket->LookupHost(FHost);
      } catch (const Exception&) {
        FailConnect();
      }
    }
  }
}

// ---------------------------------------------------------------- session

void TNntpCli::Connect() {
  if (FState != nntpNotConnected) throw NntpException("Already connected");
  ForgetRequestStreams();
  FRequestType = nntpConnect;
  FRequestDoneFlag = false;
  FReceiveCount = FReceiveStart = FScanFrom = 0;
  FReceiveBuffer[0] = 0;
  FLongLine.clear();
  FRequestLine.clear();
  FNextStep = nullptr;
  FArticleNumber = -1;
  FArticleID.clear();
  FArticleFirst = FArticleLast = FArticleEstimated = -1;
  FErrorMessage.clear();
  FTlsHandshaking = false;
  FTlsFailure = 0;
  ++FSessionGeneration;
  SetState(nntpDnsLookup);
  if (FClosingDepth > 0) {
    // The socket is still inside its close and resets itself when that
    // returns: a session opened now would be wiped and its handle leaked.
    PostMessage(FNotifyWindow, WM_NNTP_CONNECT_LATER, static_cast<WPARAM>(FSessionGeneration), 0);
    return;
  }
  FWSocket->LookupHost(FHost);
}

void TNntpCli::FailConnect() {
  // A socket that failed half-way keeps its handle: release it, so that the
  // next Connect finds it closed.
  const std::int32_t Code = FWSocket->LastError();
  FinishRequest(Code > 0 && Code <= 0xFFFF ? static_cast<std::uint16_t>(Code)
                                            : static_cast<std::uint16_t>(winsock::WSAEINVAL));
  try {
    FWSocket->Abort();
  } catch (const Exception&) {
  }
}

void TNntpCli::SocketDnsLookupDone(TObject*, std::uint16_t Error) {
  // A lookup that ends after Abort must not open a session nobody waits for.
  if (FState != nntpDnsLookup || FRequestType == nntpAbort) return;
  if (Error != 0) {
    FinishRequest(Error);
    return;
  }
  SetState(nntpWaitingBanner);
  try {
    FWSocket->SetAddr(FWSocket->DnsResult());
    FWSocket->SetProto("tcp");
    FWSocket->SetPort(!FPort.empty() ? FPort : FUseTls ? "563" : "nntp");
    FWSocket->SetTlsEnabled(FUseTls);
    if (FUseTls) PrepareTls();
    FWSocket->Connect();
  } catch (const Exception&) {
    // An unknown service, an address that cannot be bound, any socket
    // failure: the connect request ends with the error, the same way
    // whether the lookup ran inside Connect or answered later.
    FailConnect();
  }
}

void TNntpCli::SocketSessionConnected(TObject*, std::uint16_t Error) {
  if (Error != 0) {
    if (FUseTls && FWSocket->TlsError() != 0) FErrorMessage = FWSocket->TlsErrorText();
    FinishRequest(Error);
    FWSocket->Close();
  }
}

void TNntpCli::Abort() {
  FRequestType = nntpAbort;
  const std::uint32_t Generation = ++FSessionGeneration;
  ForgetRequestStreams();
  try {
    FWSocket->CancelLookup();
  } catch (const Exception&) {
    // The reply is already posted and cannot be cancelled; it is ignored
    // when it arrives (no lookup is awaited any more).
  }
  std::exception_ptr Failure;
  try {
    FWSocket->Close();
  } catch (...) {
    Failure = std::current_exception();
  }
  FLastResponse = "205 Closing connection - goodbye";
  FStatusCode = 205;
  if (Generation == FSessionGeneration) {
    FRequestDoneFlag = false;
    FinishRequest(0);
  } else {
    // An OnSessionClosed handler connected again: the abort still completes,
    // and the new session is left alone.
    PostMessage(FNotifyWindow, WM_NNTP_REQUEST_DONE, static_cast<WPARAM>(nntpAbort), 0);
  }
  if (Failure) std::rethrow_exception(Failure);
}

void TNntpCli::SocketSessionClosed(TObject*, std::uint16_t Error) {
  // The socket may report one close twice (from the read that met the end
  // and from the close notice): the session ends once.
  if (FState == nntpNotConnected && FRequestDoneFlag) return;
  if (FRequestType != nntpAbort) {
    // A reply cut short by the server is a failure, not a success.
    const bool CutShort = !FRequestDoneFlag && Error == 0;
    const std::uint16_t TlsCode = FRequestDoneFlag ? 0 : TlsCloseError();
    FinishRequest(TlsCode != 0 ? TlsCode : CutShort ? static_cast<std::uint16_t>(winsock::WSAECONNRESET) : Error);
  }
  FTlsHandshaking = false;
  // Not connected before the handler runs, so that it may Connect again.
  SetState(nntpNotConnected);
  ++FClosingDepth;
  struct TLeave {
    int& Depth;
    ~TLeave() { --Depth; }
  } Leave{FClosingDepth};
  if (OnSessionClosed) OnSessionClosed(this, Error);
}

std::uint16_t TNntpCli::TlsCloseError() {
  if (FTlsFailure != 0) return FTlsFailure;
  // A close in the middle of a handshake tells the handshake's failure, not
  // a bare reset.
  const bool Handshaking = FTlsHandshaking || (FUseTls && FRequestType == nntpConnect && FState != nntpReady);
  if (!Handshaking) return 0;
  if (FWSocket->TlsError() != 0) {
    FErrorMessage = FWSocket->TlsErrorText();
    return static_cast<std::uint16_t>(FWSocket->TlsError());
  }
  if (!FTlsHandshaking) return 0;
  FErrorMessage = "The server closed the connection during the TLS handshake";
  return static_cast<std::uint16_t>(kTlsErrClosed);
}

void TNntpCli::DropSession(std::uint16_t Error) {
  FLongLine.clear();
  FReceiveCount = FReceiveStart = FScanFrom = 0;
  FinishRequest(Error);
  FWSocket->Close();
}

// ---------------------------------------------------------------- receiving

void TNntpCli::SocketDataAvailable(TObject*, std::uint16_t Error) {
  if (!CompactReceiveBuffer()) return;
  std::exception_ptr Failure;
  // Lines left unread go first, so that the buffer has room again.
  if (FScanFrom < FReceiveCount - 1) {
    const bool Go = ProcessLines(Error, Failure) && CompactReceiveBuffer();
    if (Failure) std::rethrow_exception(Failure);
    if (!Go) return;
  }
  const int Old = FReceiveCount;
  const int N = FWSocket->Receive(FReceiveBuffer + Old, kBufferSize - Old - 1);
  if (FRequestType == nntpAbort) return;
  if (N == 0) {
    FWSocket->Close();
    return;
  }
  if (N < 0) return;
  FReceiveBuffer[Old + N] = 0;
  if (OnDisplay) OnDisplay(this, FReceiveBuffer + Old, N);
  FReceiveCount = Old + N;
  if (ProcessLines(Error, Failure)) CompactReceiveBuffer();
  if (Failure) std::rethrow_exception(Failure);
}

bool TNntpCli::ProcessLines(std::uint16_t Error, std::exception_ptr& Failure) {
  // Lines are cut by length, not at a zero byte: a zero inside a line is
  // data and cannot hide the CR LF behind it. Each line counts as consumed
  // before its step runs, so a handler that raises loses no line and gets
  // none twice.
  const std::uint32_t Generation = FSessionGeneration;
  for (;;) {
    const char* P = FReceiveBuffer + std::max(FScanFrom, FReceiveStart);
    const char* End = FReceiveBuffer + FReceiveCount;
    const char* Cr = nullptr;
    while (P < End) {
      const char* C = static_cast<const char*>(std::memchr(P, '\r', static_cast<std::size_t>(End - P)));
      if (!C || C + 1 >= End) break;
      if (C[1] == '\n') {
        Cr = C;
        break;
      }
      P = C + 1;
    }
    if (!Cr) {
      // Only a last CR may still become a line end.
      FScanFrom = std::max(FReceiveStart, FReceiveCount - 1);
      return true;
    }
    const char* Line = FReceiveBuffer + FReceiveStart;
    const std::size_t Len = static_cast<std::size_t>(Cr - Line);
    if (FLongLine.empty()) {
      FLastResponse.assign(Line, Len);
    } else {
      if (FLongLine.size() + Len > kMaxLineLength) {
        DropSession(winsock::WSAEMSGSIZE);
        return false;
      }
      FLongLine.append(Line, Len);
      FLastResponse.swap(FLongLine);
      FLongLine.clear();
    }
    FReceiveStart = static_cast<int>(Cr + 2 - FReceiveBuffer);
    // A handler that raises must not strand the lines behind its own: no
    // read notification may ever come for them. The first failure goes on
    // to the caller once the buffer is worked through.
    try {
      DispatchLine(Error);
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
    // A handler that aborted or reconnected owns the buffer now.
    if (Generation != FSessionGeneration) return false;
  }
}

bool TNntpCli::CompactReceiveBuffer() {
  if (FReceiveStart > 0) {
    FReceiveCount -= FReceiveStart;
    std::memmove(FReceiveBuffer, FReceiveBuffer + FReceiveStart, static_cast<std::size_t>(FReceiveCount));
    FScanFrom = std::max(0, FScanFrom - FReceiveStart);
    FReceiveStart = 0;
    FReceiveBuffer[FReceiveCount] = 0;
  }
  if (FReceiveCount < kBufferSize - 1 || FScanFrom < FReceiveCount - 1) return true;
  // The buffer is full and holds no line end: move it to the head of the
  // long line, keeping a last CR that may begin the CR LF, and read on.
  const int Keep = FReceiveBuffer[FReceiveCount - 1] == '\r' ? 1 : 0;
  const std::size_t Piece = static_cast<std::size_t>(FReceiveCount - Keep);
  if (FLongLine.size() + Piece > kMaxLineLength) {
    DropSession(winsock::WSAEMSGSIZE);
    return false;
  }
  FLongLine.append(FReceiveBuffer, Piece);
  std::memmove(FReceiveBuffer, FReceiveBuffer + Piece, static_cast<std::size_t>(Keep));
  FReceiveCount = Keep;
  FScanFrom = 0;
  FReceiveBuffer[FReceiveCount] = 0;
  return true;
}

void TNntpCli::DispatchLine(std::uint16_t Error) {
  switch (FState) {
    case nntpWaitingBanner:
      SetState(nntpReady);
      // The connect request is over: a later close must not report it.
      FRequestDoneFlag = true;
      ScanStatus();
      FPostingPermited = FStatusCode == 200;
      if (OnSessionConnected) OnSessionConnected(this, Error);
      break;
    case nntpWaitingResponse:
      if (FNextStep)
        (this->*FNextStep)();
      else
        SetState(nntpReady);
      break;
    default:
      if (OnDataAvailable) OnDataAvailable(this, Error);
      break;
  }
}

std::uint16_t TNntpCli::ScanStatus() {
  std::int32_t Code = 0;
  ScanInteger(FLastResponse.c_str(), Code);
  FStatusCode = Code;
  return Code > 0 && Code <= 0xFFFF ? static_cast<std::uint16_t>(Code) : kInvalidReplyError;
}

// ---------------------------------------------------------------- completion

void TNntpCli::FinishRequest(std::uint16_t Error) {
  if (!FRequestDoneFlag)
    PostMessage(FNotifyWindow, WM_NNTP_REQUEST_DONE, static_cast<WPARAM>(FRequestType), static_cast<LPARAM>(Error));
  FRequestDoneFlag = true;
  FNextStep = nullptr;
  // The caller may free its streams once it hears of the end.
  ForgetRequestStreams();
  SetState(FWSocket->State() == wsConnected ? nntpReady : nntpNotConnected);
}

void TNntpCli::ForgetRequestStreams() {
  FDataStream = nullptr;
  FPostSource = nullptr;
  if (FWSocket) FWSocket->OnDataSent = nullptr;
}

void TNntpCli::NotifyStateChange() {
  if (OnStateChange) OnStateChange(this);
}

void TNntpCli::SetState(TNntpState NewState) {
  if (NewState == FState) return;
  FState = NewState;
  NotifyStateChange();
}

void TNntpCli::SendCommand() {
  FSavedStatusLine.clear();
  FWSocket->SendText(FRequestLine + "\r\n");
}

// ---------------------------------------------------------------- starting requests

void TNntpCli::CheckReady(const char* Command) const {
  if (FState != nntpReady) throw NntpException(std::string("Not ready for ") + Command);
}

void TNntpCli::CheckArgument(const char* Command, std::string_view Arg) {
  // CR or LF would end the command early and start another one the caller
  // never meant; NUL is not allowed in a command line either.
  if (Arg.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw NntpException(std::string(Command) + ": argument contains CR, LF or NUL; nothing was sent");
}

void TNntpCli::StartRequest(TNntpRequest RqType, std::string Line, TNntpStep Step) {
  FRequestDoneFlag = false;
  FRequestType = RqType;
  FRequestLine = std::move(Line);
  FNextStep = Step;
  SetState(nntpWaitingResponse);
  SendCommand();
}

void TNntpCli::StartListCommand(TNntpRequest RqType, const char* Command, std::string Line, std::ostream* Target) {
  CheckReady(Command);
  CheckArgument(Command, Line);
  FDataStream = Target;
  StartRequest(RqType, std::move(Line), &TNntpCli::ArticleStatusReply);
}

// ---------------------------------------------------------------- article family

void TNntpCli::ArticleCommandByNumber(TNntpRequest RqType, std::int32_t Number, std::ostream* Target) {
  ArticleCommand(RqType, Number > 0 ? " " + std::to_string(Number) : std::string(), Target);
}

void TNntpCli::ArticleCommandByID(TNntpRequest RqType, const std::string& ID, std::ostream* Target) {
  ArticleCommand(RqType, " <" + ID + ">", Target);
}

void TNntpCli::ArticleCommand(TNntpRequest RqType, const std::string& Argument, std::ostream* Target) {
  const char* Word;
  switch (RqType) {
    case nntpArticleByNumber:
    case nntpArticleByID: Word = "ARTICLE"; break;
    case nntpBodyByID:
    case nntpBodyByNumber: Word = "BODY"; break;
    case nntpHeadByID:
    case nntpHeadByNumber: Word = "HEAD"; break;
    case nntpStatByID:
    case nntpStatByNumber: Word = "STAT"; break;
    default: throw NntpException("Internal error: Invalid Request Type");
  }
  CheckReady(Word);
  CheckArgument(Word, Argument);
  FDataStream = Target;
  FArticleNumber = -1;
  FArticleID.clear();
  StartRequest(RqType, Word + Argument, &TNntpCli::ArticleStatusReply);
}

void TNntpCli::ArticleByNumber(std::int32_t Number, std::ostream* Target) {
  ArticleCommandByNumber(nntpArticleByNumber, Number, Target);
}
void TNntpCli::ArticleByID(const std::string& ID, std::ostream* Target) {
  ArticleCommandByID(nntpArticleByID, ID, Target);
}
void TNntpCli::HeadByNumber(std::int32_t Number, std::ostream* Target) {
  ArticleCommandByNumber(nntpHeadByNumber, Number, Target);
}
void TNntpCli::HeadByID(const std::string& ID, std::ostream* Target) {
  ArticleCommandByID(nntpHeadByID, ID, Target);
}
void TNntpCli::BodyByNumber(std::int32_t Number, std::ostream* Target) {
  ArticleCommandByNumber(nntpBodyByNumber, Number, Target);
}
void TNntpCli::BodyByID(const std::string& ID, std::ostream* Target) {
  ArticleCommandByID(nntpBodyByID, ID, Target);
}
void TNntpCli::StatByNumber(std::int32_t Number) { ArticleCommandByNumber(nntpStatByNumber, Number, nullptr); }
void TNntpCli::StatByID(const std::string& ID) { ArticleCommandByID(nntpStatByID, ID, nullptr); }

void TNntpCli::Next() {
  CheckReady("NEXT");
  FArticleNumber = -1;
  FArticleID.clear();
  StartRequest(nntpNext, "NEXT", &TNntpCli::ArticleStatusReply);
}

void TNntpCli::Last() {
  CheckReady("LAST");
  FArticleNumber = -1;
  FArticleID.clear();
  StartRequest(nntpLast, "LAST", &TNntpCli::ArticleStatusReply);
}

// ---------------------------------------------------------------- lists

void TNntpCli::List(std::ostream* Target) { StartListCommand(nntpList, "LIST", "LIST", Target); }

void TNntpCli::ListActive(const std::string& Wildmat, std::ostream* Target) {
  StartListCommand(nntpListActive, "LIST ACTIVE", "LIST ACTIVE " + Wildmat, Target);
}

void TNntpCli::ListSrchFields(std::ostream* Target) {
  StartListCommand(nntpListSrchFields, "LIST SRCHFIELDS", "LIST SRCHFIELDS", Target);
}

void TNntpCli::ListSearchable(std::ostream* Target) {
  StartListCommand(nntpListSearchable, "LIST SEARCHABLE", "LIST SEARCHABLE", Target);
}

void TNntpCli::Search(const std::string& Criteria, std::ostream* Target) {
  StartListCommand(nntpSearch, "SEARCH", "SEARCH " + Criteria, Target);
}

void TNntpCli::Help(std::ostream* Target) { StartListCommand(nntpHelp, "HELP", "HELP", Target); }

void TNntpCli::XOver(const std::string& Range, std::ostream* Target) {
  StartListCommand(nntpXOver, "XOVER", "XOVER " + Range, Target);
}

void TNntpCli::ListOverViewFmt(std::ostream* Target) {
  StartListCommand(nntpListOverViewFmt, "LIST OVERVIEW.FMT", "LIST OVERVIEW.FMT", Target);
}

void TNntpCli::NewGroups(double Since, bool InGmt, const std::string& Distribution, std::ostream* Target) {
  std::string Line = "NEWGROUPS " + FormatSince(Since);
  if (InGmt) Line += " GMT";
  if (!Distribution.empty()) Line += " <" + Distribution + ">";
  StartListCommand(nntpNewGroups, "NEWGROUPS", std::move(Line), Target);
}

void TNntpCli::NewNews(double Since, bool InGmt, const std::string& Groups, const std::string& Distribution,
                       std::ostream* Target) {
  std::string Line = "NEWNEWS " + (Groups.empty() ? std::string("*") : Groups) + " " + FormatSince(Since);
  if (InGmt) Line += " GMT";
  if (!Distribution.empty()) Line += " <" + Distribution + ">";
  StartListCommand(nntpNewNews, "NEWNEWS", std::move(Line), Target);
}

void TNntpCli::AnyCommand(const std::string& CommandLine, std::ostream* Target) {
  if (FState != nntpReady) {
    // A password typed as a raw command stays out of the message.
    std::string Shown = CommandLine;
    if (Shown.size() >= 13 && strncasecmp(Shown.c_str(), "AUTHINFO PASS", 13) == 0) Shown = "AUTHINFO PASS ****";
    throw NntpException("Not ready for \"" + Shown + "\" command");
  }
  StartListCommand(nntpAnyCommand, "AnyCommand", CommandLine, Target);
}

// ---------------------------------------------------------------- the article reader

void TNntpCli::ArticleStatusReply() {
  std::int32_t Code = 0;
  const char* Cursor = ScanInteger(FLastResponse.c_str(), Code);
  FStatusCode = Code;
  switch (Code) {
    case 100: case 215: case 220: case 221: case 222: case 223: case 224: case 230: case 231:
      Cursor = ScanInteger(Cursor, FArticleNumber);
      ScanMessageID(Cursor, FArticleID);
      break;
    default:
      FinishRequest(ScanStatus());
      return;
  }
  if (Code == 223) {
    FinishRequest(0);
    return;
  }
  FNextStep = &TNntpCli::ArticleDataLine;
  FSavedStatusLine = FLastResponse;
  SetState(nntpWaitingResponse);
  if (OnMessageBegin) OnMessageBegin(this);
}

void TNntpCli::ArticleDataLine() {
  if (FLastResponse.size() == 1 && FLastResponse[0] == '.') {
    if (!FSavedStatusLine.empty()) {
      FLastResponse = FSavedStatusLine;
      FSavedStatusLine.clear();
    }
    FireEndThenFinish(OnMessageEnd);
    return;
  }
  if (FLastResponse.size() >= 2 && FLastResponse[0] == '.' && FLastResponse[1] == '.') FLastResponse.erase(0, 1);
  if (FDataStream) {
    if (!FLastResponse.empty()) FDataStream->write(FLastResponse.data(), static_cast<std::streamsize>(FLastResponse.size()));
    FDataStream->write("\r\n", 2);
  }
  if (OnMessageLine) OnMessageLine(this);
}

void TNntpCli::FireEndThenFinish(const TNotifyEvent& OnEnd) {
  // The reply is complete whatever the handler does: a raising handler must
  // not keep the request open for lines that will never come.
  try {
    if (OnEnd) OnEnd(this);
  } catch (...) {
    FinishRequest(0);
    throw;
  }
  FinishRequest(0);
}

// ---------------------------------------------------------------- the header-list reader

void TNntpCli::XHdr(std::ostream* Target, const std::string& Header, const std::string& Range) {
  CheckReady("XHDR");
  std::string Line = "XHDR " + Header;
  if (!Range.empty()) Line += " " + Range;
  CheckArgument("XHDR", Line);
  FDataStream = Target;
  StartRequest(nntpXHdr, std::move(Line), &TNntpCli::XHdrStatusReply);
}

void TNntpCli::XPat(std::ostream* Target, const std::string& Header, const std::string& Range,
                    const std::string& Pattern) {
  CheckReady("XPAT");
  std::string Line = "XPAT " + Header + " " + Range + " " + Pattern;
  CheckArgument("XPAT", Line);
  FDataStream = Target;
  StartRequest(nntpXPat, std::move(Line), &TNntpCli::XHdrStatusReply);
}

void TNntpCli::XHdrStatusReply() {
  std::uint16_t Error = ScanStatus();
  if (FStatusCode != 221) {
    FinishRequest(Error);
    return;
  }
  FNextStep = &TNntpCli::XHdrDataLine;
  FSavedStatusLine = FLastResponse;
  SetState(nntpWaitingResponse);
  if (OnXHdrBegin) OnXHdrBegin(this);
}

void TNntpCli::XHdrDataLine() {
  if (FLastResponse.size() == 1 && FLastResponse[0] == '.') {
    if (!FSavedStatusLine.empty()) {
      FLastResponse = FSavedStatusLine;
      FSavedStatusLine.clear();
    }
    FireEndThenFinish(OnXHdrEnd);
    return;
  }
  if (FDataStream) {
    if (!FLastResponse.empty()) FDataStream->write(FLastResponse.data(), static_cast<std::streamsize>(FLastResponse.size()));
    FDataStream->write("\r\n", 2);
  }
  if (OnXHdrLine) OnXHdrLine(this);
}

// ---------------------------------------------------------------- GROUP, QUIT, DATE, MODE READER

void TNntpCli::Group(const std::string& GroupName) {
  CheckReady("GROUP");
  std::string Name = TrimBlanksAndControls(GroupName);
  CheckArgument("GROUP", Name);
  StartRequest(nntpGroup, "GROUP " + Name, &TNntpCli::GroupReply);
}

void TNntpCli::GroupReply() {
  std::int32_t Code = 0;
  const char* Cursor = ScanInteger(FLastResponse.c_str(), Code);
  Cursor = ScanInteger(Cursor, FArticleEstimated);
  Cursor = ScanInteger(Cursor, FArticleFirst);
  ScanInteger(Cursor, FArticleLast);
  std::uint16_t Error = ScanStatus();
  FinishRequest(Code == 211 ? 0 : Error);
}

void TNntpCli::Quit() {
  CheckReady("QUIT");
  StartRequest(nntpQuit, "QUIT", &TNntpCli::QuitReply);
}

void TNntpCli::QuitReply() {
  ScanStatus();
  FinishRequest(0);
}

void TNntpCli::Date() {
  CheckReady("DATE");
  FServerDate = 0;
  FDataStream = nullptr;
  StartRequest(nntpDate, "DATE", &TNntpCli::DateReply);
}

void TNntpCli::DateReply() {
  std::int32_t Code = 0;
  const char* Cursor = ScanInteger(FLastResponse.c_str(), Code);
  std::uint16_t Error = ScanStatus();
  if (Code != 111) {
    FinishRequest(Error);
    return;
  }
  // A text that is not a valid date and time leaves ServerDate at 0.
  ScanDateText(Cursor, FServerDate);
  FinishRequest(0);
}

void TNntpCli::ModeReader() {
  CheckReady("ModeReader");
  FServerDate = 0;
  FDataStream = nullptr;
  StartRequest(nntpModeReader, "MODE READER", &TNntpCli::ModeReaderReply);
}

void TNntpCli::ModeReaderReply() {
  std::uint16_t Error = ScanStatus();
  FinishRequest(FStatusCode == 200 || FStatusCode == 201 ? 0 : Error);
}

// ---------------------------------------------------------------- POST

void TNntpCli::Post(std::istream* Source) {
  CheckReady("POST");
  if (!Source) throw NntpException("POST: no article stream; nothing was sent");
  FPostSource = Source;
  FPostEndSent = false;
  FPostLine = kPostLineStart;
  StartRequest(nntpPost, "POST", &TNntpCli::PostStatusReply);
}

void TNntpCli::PostStatusReply() {
  std::uint16_t Error = ScanStatus();
  if (FStatusCode != 340) {
    FinishRequest(Error);
    return;
  }
  FNextStep = &TNntpCli::PostFinalReply;
  FWSocket->OnDataSent = [this](TObject* S, std::uint16_t E) { SocketDataSent(S, E); };
  PostSendBlock();
}

void TNntpCli::PostSendBlock() {
  std::streamsize Got = 0;
  if (FPostSource && *FPostSource) {
    FPostSource->read(FSendBuffer, kBufferSize);
    Got = FPostSource->gcount();
  }
  if (Got > 0) {
    if (!ScanPostBlock(FSendBuffer, static_cast<std::size_t>(Got))) {
      RefuseLoneDotArticle();
      return;
    }
    FWSocket->Send(FSendBuffer, static_cast<int>(Got));
  } else if (!FPostEndSent) {
    // A last line of a single period, without its CR LF, would become a
    // terminator of its own in front of ours.
    if (FPostLine == kPostLineDot) {
      RefuseLoneDotArticle();
      return;
    }
    FPostEndSent = true;
    FWSocket->Send("\r\n.\r\n", 5);
  }
}

bool TNntpCli::ScanPostBlock(const char* Data, std::size_t Len) {
  // Follows the line being sent across blocks: a line made of a single
  // period would end the article there and the server would take the rest
  // as commands.
  int Line = FPostLine;
  for (std::size_t I = 0; I < Len; ++I) {
    const char C = Data[I];
    switch (Line) {
      case kPostLineStart: Line = C == '.' ? kPostLineDot : C == '\r' ? kPostLineCR : kPostLineText; break;
      case kPostLineDot: Line = C == '\r' ? kPostLineDotCR : kPostLineText; break;
      case kPostLineDotCR:
        if (C == '\n') return false;
        Line = C == '\r' ? kPostLineCR : kPostLineText;
        break;
      case kPostLineCR: Line = C == '\n' ? kPostLineStart : C == '\r' ? kPostLineCR : kPostLineText; break;
      default: Line = C == '\r' ? kPostLineCR : kPostLineText; break;
    }
  }
  FPostLine = Line;
  return true;
}

void TNntpCli::RefuseLoneDotArticle() {
  // Nothing more goes out, and closing the session makes the server drop
  // the part it has.
  FLastResponse = "441 posting failed: the article has a line made of a single period";
  FStatusCode = 441;
  DropSession(441);
}

void TNntpCli::SocketDataSent(TObject*, std::uint16_t Error) {
  // Only an upload in progress listens; a request that ended has let go.
  if (FRequestType != nntpPost || FRequestDoneFlag || !FPostSource) return;
  if (Error == 0)
    PostSendBlock();
  else
    PostSendFailed();
}

void TNntpCli::PostSendFailed() {
  FLastResponse = "441 posting failed";
  PostFinalReply();
}

void TNntpCli::PostFinalReply() {
  ForgetRequestStreams();
  std::uint16_t Error = ScanStatus();
  FinishRequest(FStatusCode == 240 ? 0 : Error);
}

// ---------------------------------------------------------------- STARTTLS

bool TNntpCli::TlsActive() const { return FWSocket && FWSocket->TlsActive(); }

void TNntpCli::PrepareTls() {
  FWSocket->SetTlsCaFile(FTlsCaFile);
  // The certificate must name the host the user asked for, not the address
  // it resolved to.
  FWSocket->SetTlsServerName(FHost);
}

void TNntpCli::StartTls() {
  CheckReady("STARTTLS");
  if (FWSocket->TlsActive()) throw NntpException("STARTTLS: the session already runs over TLS; nothing was sent");
  FErrorMessage.clear();
  FTlsFailure = 0;
  StartRequest(nntpStartTls, "STARTTLS", &TNntpCli::StartTlsReply);
}

void TNntpCli::StartTlsReply() {
  const std::uint16_t Error = ScanStatus();
  if (FStatusCode != 382) {
    // 580 and every other answer: the session goes on in plain text.
    FinishRequest(Error);
    return;
  }
  // Bytes behind the 382 came in clear before the handshake, where anyone
  // on the path could have put them: they never count as the server's.
  FLongLine.clear();
  FReceiveCount = FScanFrom = FReceiveStart;
  FReceiveBuffer[FReceiveCount] = 0;
  FNextStep = &TNntpCli::IgnoreLine;
  FTlsHandshaking = true;
  try {
    PrepareTls();
    FWSocket->StartTls();
  } catch (const Exception& E) {
    FTlsHandshaking = false;
    FailTls(static_cast<std::uint16_t>(kTlsErrSetup), E.Message());
  }
}

void TNntpCli::SocketTlsDone(TObject*, std::uint16_t Error) {
  if (!FTlsHandshaking) return;
  FTlsHandshaking = false;
  if (FRequestType != nntpStartTls || FRequestDoneFlag) return;
  if (Error != 0) {
    FailTls(Error, FWSocket->TlsErrorText());
    return;
  }
  // The server starts afresh after the handshake: no group is selected and
  // nothing it said before counts any more.
  FArticleNumber = -1;
  FArticleID.clear();
  FArticleFirst = FArticleLast = FArticleEstimated = -1;
  FinishRequest(0);
}

void TNntpCli::FailTls(std::uint16_t Error, const std::string& Why) {
  FErrorMessage = Why.empty() ? std::string("TLS handshake failed") : Why;
  FTlsFailure = Error;
  // Closed before the completion is posted, so that not a single command
  // can follow in clear; the close completes the request with Error.
  try {
    FWSocket->Close();
  } catch (const Exception&) {
  }
  if (!FRequestDoneFlag) FinishRequest(Error);
}

// ---------------------------------------------------------------- AUTHINFO

void TNntpCli::Authenticate() {
  CheckReady("AUTHINFO");
  CheckArgument("AUTHINFO USER", FUserName);
  // The password is checked now too, so that nothing goes out when it is bad.
  if (FPassWord.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw NntpException("AUTHINFO PASS: password contains CR, LF or NUL; nothing was sent");
  // A password goes out in clear only when the caller says so.
  if (!FAllowClearTextPassword && !TlsActive())
    throw NntpException("AUTHINFO: the session is not encrypted and AllowClearTextPassword is off; nothing was sent");
  StartRequest(nntpAuthenticate, "AUTHINFO USER " + FUserName, &TNntpCli::AuthUserReply);
}

void TNntpCli::AuthUserReply() {
  std::uint16_t Error = ScanStatus();
  if (FStatusCode != 381) {
    FinishRequest(Error);
    return;
  }
  FRequestDoneFlag = false;
  FRequestLine = "AUTHINFO PASS " + FPassWord;
  FNextStep = &TNntpCli::AuthPassReply;
  SetState(nntpWaitingResponse);
  SendCommand();
  // Keep no copy of the secret once it is on its way.
  std::fill(FRequestLine.begin(), FRequestLine.end(), '\0');
  FRequestLine = "AUTHINFO PASS";
}

void TNntpCli::AuthPassReply() {
  std::uint16_t Error = ScanStatus();
  FinishRequest(FStatusCode == 281 ? 0 : Error);
}
