#pragma once
// TNntpCli: an event-driven NNTP client with one request at a time.
//
// Every command checks the state, sends one line and returns; reply lines are
// consumed as the socket delivers them, and the end of each request is posted
// to the component's own message window, so OnRequestDone always fires later,
// never nested in the call or in a socket event.
//
// Streams: data lines of a reply go to a std::ostream (each line followed by
// CR LF); Post reads the article from a std::istream. Both belong to the
// caller and must live until the request's OnRequestDone; however the
// request ends, the client never touches them after that.
//
// Connect may be called from OnSessionClosed: the new session starts once
// the old socket has finished closing.
//
// TLS: with UseTls the session is encrypted from the first byte (port 563
// unless Port says otherwise); StartTls upgrades a plain session (STARTTLS).
// The certificate is always verified against Host, with the system's
// authorities plus TlsCaFile. A failed handshake completes its request with
// the socket's kTlsErr* code, ErrorMessage says why, and no command goes out.
// Authenticate refuses to send a password over a session without TLS unless
// AllowClearTextPassword is set.

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>
#include <string_view>

#include "net/TlsWSocket.h"
#include "net/WSocket.h"
#include "platform/Component.h"
#include "platform/Messages.h"

enum TNntpState : std::uint8_t {
  nntpNotConnected,
  nntpDnsLookup,
  nntpWaitingBanner,
  nntpReady,
  nntpWaitingResponse
};

enum TNntpRequest : std::uint8_t {
  nntpGroup,
  nntpList,
  nntpConnect,
  nntpPost,
  nntpHelp,
  nntpNewGroups,
  nntpNewNews,
  nntpArticleByNumber,
  nntpArticleByID,
  nntpBodyByID,
  nntpBodyByNumber,
  nntpHeadByID,
  nntpHeadByNumber,
  nntpStatByID,
  nntpStatByNumber,
  nntpNext,
  nntpLast,
  nntpQuit,
  nntpAbort,
  nntpXOver,
  nntpListOverViewFmt,
  nntpDate,
  nntpAuthenticate,
  nntpModeReader,
  nntpXHdr,
  nntpListActive,
  nntpSearch,
  nntpAnyCommand,
  nntpXPat,
  nntpListSrchFields,
  nntpListSearchable,
  nntpStartTls
};

class NntpException : public Exception {
 public:
  using Exception::Exception;
};

using TRequestDone = TEvent<TObject* /*Sender*/, TNntpRequest /*RqType*/, std::uint16_t /*Error*/>;
using TNntpDisplay = TEvent<TObject* /*Sender*/, const char* /*Msg*/, std::int32_t /*Len*/>;

constexpr unsigned WM_NNTP_REQUEST_DONE = WM_USER + 1;
// A Connect made while the socket is still inside its close starts from here.
constexpr unsigned WM_NNTP_CONNECT_LATER = WM_USER + 2;

class TNntpCli : public TComponent {
 public:
  static constexpr int kBufferSize = 4096;
  // A line that does not fit the receive buffer is gathered piece by piece up
  // to this length; beyond it the session is dropped (error WSAEMSGSIZE).
  static constexpr std::size_t kMaxLineLength = 1 << 20;

  // ---- virtual operations, in slot order ----
  explicit TNntpCli(TComponent* AOwner);
  ~TNntpCli() override;
  virtual void Connect();
  virtual void Abort();
  virtual void Quit();
  virtual void Group(const std::string& GroupName);
  virtual void ArticleByNumber(std::int32_t Number, std::ostream* Target);
  virtual void ArticleByID(const std::string& ID, std::ostream* Target);
  virtual void HeadByNumber(std::int32_t Number, std::ostream* Target);
  virtual void HeadByID(const std::string& ID, std::ostream* Target);
  virtual void BodyByNumber(std::int32_t Number, std::ostream* Target);
  virtual void BodyByID(const std::string& ID, std::ostream* Target);
  virtual void StatByNumber(std::int32_t Number);
  virtual void StatByID(const std::string& ID);
  virtual void Next();
  virtual void Last();
  virtual void List(std::ostream* Target);
  virtual void ListActive(const std::string& Wildmat, std::ostream* Target);
  virtual void ListSrchFields(std::ostream* Target);
  virtual void ListSearchable(std::ostream* Target);
  virtual void Search(const std::string& Criteria, std::ostream* Target);
  virtual void Post(std::istream* Source);
  virtual void Help(std::ostream* Target);
  virtual void Authenticate();
  virtual void XOver(const std::string& Range, std::ostream* Target);
  virtual void ListOverViewFmt(std::ostream* Target);
  virtual void Date();
  virtual void ModeReader();
  virtual void AnyCommand(const std::string& CommandLine, std::ostream* Target);
  virtual void XHdr(std::ostream* Target, const std::string& Header, const std::string& Range);
  virtual void XPat(std::ostream* Target, const std::string& Header, const std::string& Range,
                    const std::string& Pattern);
  // Since: day count from 30 December 1899 with the time as fraction; 0 means now.
  virtual void NewGroups(double Since, bool InGmt, const std::string& Distribution, std::ostream* Target);
  virtual void NewNews(double Since, bool InGmt, const std::string& Groups, const std::string& Distribution,
                       std::ostream* Target);

  // ---- published properties ----
  TWSocket* WSocket() const { return FWSocket; }
  TNntpState State() const { return FState; }
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& Value) { FHost = Value; }
  const std::string& Port() const { return FPort; }
  void SetPort(const std::string& Value) { FPort = Value; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  const std::string& LastResponse() const { return FLastResponse; }
  std::int32_t StatusCode() const { return FStatusCode; }
  bool PostingPermited() const { return FPostingPermited; }
  std::int32_t ArticleEstimated() const { return FArticleEstimated; }
  std::int32_t ArticleFirst() const { return FArticleFirst; }
  std::int32_t ArticleLast() const { return FArticleLast; }
  std::int32_t ArticleNumber() const { return FArticleNumber; }
  const std::string& ArticleID() const { return FArticleID; }
  double ServerDate() const { return FServerDate; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& Value) { FUserName = Value; }
  const std::string& PassWord() const { return FPassWord; }
  void SetPassWord(const std::string& Value) { FPassWord = Value; }

  // The kind of the current (or last) request and where its data lines go;
  // the stream is forgotten as soon as its request ends.
  TNntpRequest RequestType() const { return FRequestType; }
  std::ostream* DataStream() const { return FDataStream; }

  // ---- published events ----
  TSessionConnected OnSessionConnected;
  TSessionClosed OnSessionClosed;
  TDataAvailable OnDataAvailable;
  TRequestDone OnRequestDone;
  TNntpDisplay OnDisplay;
  TNotifyEvent OnMessageBegin;
  TNotifyEvent OnMessageEnd;
  TNotifyEvent OnMessageLine;
  TNotifyEvent OnXHdrBegin;
  TNotifyEvent OnXHdrEnd;
  TNotifyEvent OnXHdrLine;
  TNotifyEvent OnStateChange;

 protected:
  // ---- internal steps, in slot order ----
  virtual void FinishRequest(std::uint16_t Error);
  virtual void NotifyStateChange();
  virtual void SetState(TNntpState NewState);
  virtual void SendCommand();
  virtual void GroupReply();
  virtual void QuitReply();
  virtual void XHdrDataLine();
  virtual void ArticleStatusReply();
  virtual void ArticleDataLine();
  virtual void ArticleCommandByNumber(TNntpRequest RqType, std::int32_t Number, std::ostream* Target);
  virtual void ArticleCommandByID(TNntpRequest RqType, const std::string& ID, std::ostream* Target);
  virtual void ArticleCommand(TNntpRequest RqType, const std::string& Argument, std::ostream* Target);
  virtual void PostStatusReply();
  virtual void PostSendFailed();
  virtual void PostSendBlock();
  virtual void PostFinalReply();
  virtual void DateReply();
  virtual void ModeReaderReply();
  virtual void XHdrStatusReply();
  virtual void AuthUserReply();
  virtual void AuthPassReply();

 public:
  // Sends STARTTLS; on 382 the handshake runs and the request completes with
  // 0 or the kTlsErr* code (the session is closed then). Any other answer
  // completes it with its code and the session stays as it was.
  virtual void StartTls();

  // ---- TLS properties ----
  bool UseTls() const { return FUseTls; }
  void SetUseTls(bool Value) { FUseTls = Value; }
  const std::string& TlsCaFile() const { return FTlsCaFile; }
  void SetTlsCaFile(const std::string& Value) { FTlsCaFile = Value; }
  // True while the session runs over a verified TLS connection.
  bool TlsActive() const;
  bool AllowClearTextPassword() const { return FAllowClearTextPassword; }
  void SetAllowClearTextPassword(bool Value) { FAllowClearTextPassword = Value; }

 protected:

  using TNntpStep = void (TNntpCli::*)();

  // The common start of a command: ready check, argument check, then send.
  void CheckReady(const char* Command) const;
  void StartRequest(TNntpRequest RqType, std::string Line, TNntpStep Step);
  // Starts a multi-line command answered by the article reader.
  void StartListCommand(TNntpRequest RqType, const char* Command, std::string Line, std::ostream* Target);
  // Refuses an argument that would break the command line apart.
  static void CheckArgument(const char* Command, std::string_view Arg);

 private:
  void WndProc(TMessage& Msg);
  void SocketDnsLookupDone(TObject* Sender, std::uint16_t Error);
  void SocketSessionConnected(TObject* Sender, std::uint16_t Error);
  void SocketDataAvailable(TObject* Sender, std::uint16_t Error);
  void SocketSessionClosed(TObject* Sender, std::uint16_t Error);
  void SocketDataSent(TObject* Sender, std::uint16_t Error);
  void SocketTlsDone(TObject* Sender, std::uint16_t Error);
  // Hands the TLS settings to the socket before a handshake.
  void PrepareTls();
  // Ends the session after a failed handshake; the pending request completes
  // with Error and ErrorMessage tells the socket's reason.
  void FailTls(std::uint16_t Error, const std::string& Why);
  // The code a close reports while a handshake is pending (0 otherwise);
  // sets ErrorMessage to the reason.
  std::uint16_t TlsCloseError();
  void StartTlsReply();
  // Lines during the handshake cannot come from the server: dropped.
  void IgnoreLine() {}
  void DispatchLine(std::uint16_t Error);
  // Hands each complete line in the buffer to DispatchLine; false when the
  // session was dropped or replaced meanwhile.
  bool ProcessLines(std::uint16_t Error, std::exception_ptr& Failure);
  // Drops the consumed lines; false when an endless line ended the session.
  bool CompactReceiveBuffer();
  void DropSession(std::uint16_t Error);
  // Ends a Connect whose socket failed, with the socket's error.
  void FailConnect();
  // Lets go of the caller's streams and stops an upload: a request that has
  // ended (or is abandoned) never touches them again.
  void ForgetRequestStreams();
  void FireEndThenFinish(const TNotifyEvent& OnEnd);
  // False when the block completes a line made of a single period.
  bool ScanPostBlock(const char* Data, std::size_t Len);
  void RefuseLoneDotArticle();
  std::uint16_t ScanStatus();

  TWSocket* FWSocket = nullptr;
  TNntpState FState = nntpNotConnected;
  std::string FHost;
  std::string FPort;
  std::string FErrorMessage;
  std::string FLastResponse;
  std::int32_t FStatusCode = 503;
  bool FPostingPermited = false;
  std::int32_t FArticleEstimated = -1;
  std::int32_t FArticleFirst = -1;
  std::int32_t FArticleLast = -1;
  std::int32_t FArticleNumber = -1;
  std::string FArticleID;
  double FServerDate = 0;
  std::string FUserName;
  std::string FPassWord;
  bool FUseTls = false;
  std::string FTlsCaFile;
  bool FAllowClearTextPassword = false;
  // True from the 382 of STARTTLS until the handshake has been reported.
  bool FTlsHandshaking = false;
  // The failure a handshake ended with, reported by the close that follows.
  std::uint16_t FTlsFailure = 0;

  HWND FNotifyWindow = 0;
  std::string FRequestLine;
  TNntpRequest FRequestType = nntpConnect;
  bool FRequestDoneFlag = true;
  bool FPostEndSent = false;
  char FSendBuffer[kBufferSize];
  char FReceiveBuffer[kBufferSize];
  std::int32_t FReceiveCount = 0;
  // Bytes before FReceiveStart are lines already handed on; no line end
  // starts before the larger of the two.
  std::int32_t FReceiveStart = 0;
  std::int32_t FScanFrom = 0;
  std::string FSavedStatusLine;
  std::ostream* FDataStream = nullptr;
  std::istream* FPostSource = nullptr;
  TNntpStep FNextStep = nullptr;
  // Head of a line longer than the receive buffer, gathered until its CR LF.
  std::string FLongLine;
  // Bumped by Connect and Abort so that a receive loop notices a new session.
  std::uint32_t FSessionGeneration = 0;
  // Nonzero while OnSessionClosed runs (the socket is still closing).
  int FClosingDepth = 0;
  // Where the article being posted stands within its current line.
  enum : int { kPostLineStart, kPostLineDot, kPostLineDotCR, kPostLineText, kPostLineCR };
  int FPostLine = kPostLineStart;
};
