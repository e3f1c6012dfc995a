/*
 * Wraps a non-blocking socket whose notifications arrive as messages to a hidden window owned by
 * each instance. HandleMessage routes those messages to socket-event, lookup-reply and deferred
 * close or destroy handling. Connect, Listen and Dup open or adopt a handle and register it with
 * WSAAsyncSelect. Send offers bytes to the library at once and queues the rest in FSendQueue,
 * which TryToSend drains on each write notification. Every error goes through ReportSocketError or
 * ReportError, which call OnError or throw ESocketException. ShutAndClose is the shared close
 * path; it reports one session close per connection and then ResetDefaults, so Addr, Port and
 * Proto must be assigned again before the next Connect or Listen.
 */
#include "net/CustomWSocket.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace winsock;

namespace {

// Size of the stack buffer used to read and discard incoming data when no data-available handler
// is set.
constexpr int kScratch = 1024;

}  // namespace

TCustomWSocket::TCustomWSocket(TComponent* AOwner) : TComponent(AOwner) {
  // Socket events and lookup replies are all posted to this window and routed to HandleMessage, so
  // it must exist before any socket or lookup is started.
  FWindowHandle = AllocateHWnd([this](TMessage& M) { HandleMessage(M); });
  ResetDefaults();
  // Instance count shared by all sockets; the destructor unloads the socket library when it falls
  // below 1.
  ++WSocketGCount;
}

TCustomWSocket::~TCustomWSocket() {
  // Runs before the cancel and close so that their IsDestroying checks skip the lookup-done and
  // session-closed events.
  Destroying();
  // ReportError throws when no OnError handler is set, so each cleanup step swallows exceptions to
  // keep the destructor from throwing.
  try {
    CancelLookup();
  } catch (...) {
  }
  try {
    if (FState != wsClosed) Close();
  } catch (...) {
  }
  // Reset to 0 after unloading so the count never stays negative.
  if (--WSocketGCount < 1) {
    UnloadSocketLibrary();
    WSocketGCount = 0;
  }
  // Queued data and the window are released last, after Close, which may still pump messages.
  DeleteBufferedData();
  DeallocateHWnd(FWindowHandle);
  FWindowHandle = 0;
}

// ---------------------------------------------------------------- messages

void TCustomWSocket::HandleMessage(TMessage& Msg) {
  // Exceptions from any handler, or from ReportError, end up in HandleEventException, which may
  // abort the socket.
  try {
    switch (Msg.Msg) {
      case WM_SOCKET_EVENT: HandleSocketEvent(Msg); break;
      case WM_HOST_LOOKUP_DONE: HandleLookupReply(Msg, false); break;
      case WM_ADDR_LOOKUP_DONE: HandleLookupReply(Msg, true); break;
      case WM_SOCKET_CLOSE_LATER: Close(); break;
      // The object is gone after delete, so the function returns at once without touching members.
      case WM_SOCKET_DESTROY_LATER: delete this; return;
      // Raises on purpose so the background exception path can be exercised.
      case WM_SOCKET_TEST_EXCEPTION: throw ESocketException("Test exception in WSocket");
      default: break;
    }
  } catch (const Exception& E) {
    HandleEventException(E);
  }
}

void TCustomWSocket::HandleSocketEvent(TMessage& Msg) {
  // WParam carries the socket handle; a notification for an older, already closed handle, or any
  // event while paused, is dropped.
  const TSocket H = static_cast<TSocket>(Msg.WParam);
  if (H != FHSocket || FPaused) return;
  // LParam holds the event bits in its low word and the error code in its high word.
  const std::uint16_t Events = LoWord(Msg.LParam);
  const std::uint16_t Error = HiWord(Msg.LParam);
  // A handler may close the socket (or even open a new one) at any step;
  // the rest of the notification belonged to the connection that is gone.
  // In particular the close reset clears the close-notified flag, so going
  // on would report one close twice.
  if (Events & FD_CONNECT) {
    ChangeState(wsConnected);
    NotifySessionConnected(Error);
    // A failed connect still reports SessionConnected with the error, then closes; since the close
    // flag is not yet set, Close also reports SessionClosed with error 0.
    if (Error != 0 && FState != wsClosed) Close();
    if (FHSocket != H) return;
  }
  if (Events & FD_READ) {
    ReceiveLoop(Error);
    if (FHSocket != H) return;
  }
  if (Events & FD_WRITE) {
    TryToSend();
    if (FHSocket != H) return;
    // FAllSent is only true once TryToSend found no unsent bytes, so OnDataSent fires once the
    // queue is drained.
    if (FAllSent) NotifyDataSent(Error);
    if (FHSocket != H) return;
  }
  if (Events & FD_ACCEPT) {
    NotifySessionAvailable(Error);
    if (FHSocket != H) return;
  }
  // A close notification is ignored while the connect is still pending.
  if ((Events & FD_CLOSE) && FState != wsConnecting) {
    ReceiveLoop(0);  // data still buffered is delivered first
    if (FHSocket != H) return;
    // Guards against a second report: the Close below sees the flag and stays silent, and its
    // ResetDefaults then clears it.
    if (!FCloseInvoked) {
      FCloseInvoked = true;
      NotifySessionClosed(Error);
    }
    if (FState != wsClosed) Close();
  }
}

void TCustomWSocket::ReceiveLoop(std::uint16_t Error) {
  try {
    for (;;) {
      // Cleared each pass so only an error from this pass's read ends the loop.
      FLastError = 0;
      // Without a handler the data is read and thrown away 1024 bytes at a time; a would-block
      // result means nothing is left and ends the loop with no error.
      if (!NotifyDataAvailable(Error)) {
        char Scratch[kScratch];
        if (RecvChunk(Scratch, kScratch, 0) < 0 && wsbinding::WSAGetLastError() == WSAEWOULDBLOCK) {
          FLastError = 0;
          break;
        }
      }
      // With this option the handler is called only once per notification.
      if (FComponentOptions & OptionBit(wsoNoReceiveLoop)) break;
      if (FLastError != 0) break;
      if (FHSocket == INVALID_SOCKET) break;  // closed by the handler
      unsigned long Left = 0;
      // FIONREAD gives the bytes still waiting; for example, a handler that reads 100 of 300 bytes
      // leaves 200, so it is called again.
      if (wsbinding::ioctlsocket(FHSocket, FIONREAD_, &Left) == SOCKET_ERROR) {
        FLastError = wsbinding::WSAGetLastError();
        break;
      }
      if (Left == 0) break;
    }
  } catch (...) {
    // The loop ends silently, whatever the handler raised.
  }
}

// ---------------------------------------------------------------- lookups

// A new lookup forgets the pending one without an event.
void TCustomWSocket::ForgetPendingLookup() {
  // A pending request is cancelled silently, unlike CancelLookup, which reports WSAEINTR.
  if (FDnsLookupHandle != 0) {
    wsbinding::WSACancelAsyncRequest(FDnsLookupHandle);
    FDnsLookupHandle = 0;
  }
  FDnsResult.clear();
  FDnsResultList.clear();
  // Also drops any reply stored by HandleLookupReply for the old request.
  FDnsLookupEarly = false;
}

// After the request call: a reply that arrived while it ran is handled now.
void TCustomWSocket::LookupStarted(std::uintptr_t Handle, const std::string& Name, bool Reverse) {
  // Stored before the early reply is handled, since ProcessLookupReply accepts only a reply whose
  // WParam matches this handle.
  FDnsLookupHandle = Handle;
  // A zero handle means the request could not be started; no lookup-done event follows.
  if (Handle == 0) {
    ReportErrorFmt("%s: can't start DNS lookup, error #%d", Name.c_str(), wsbinding::WSAGetLastError());
    return;
  }
  // Set by HandleLookupReply when the reply came while the handle was still 0.
  if (FDnsLookupEarly) {
    FDnsLookupEarly = false;
    ProcessLookupReply(FDnsLookupEarlyMsg, Reverse);
  }
}

void TCustomWSocket::LookupHost(const std::string& Host) {
  // Invalid input still produces a lookup-done event with WSAEINVAL when ReportError returns
  // instead of throwing.
  if (Host.empty()) {
    ReportError("DNS lookup: invalid host name.");
    NotifyLookupDone(WSAEINVAL);
    return;
  }
  ForgetPendingLookup();
  std::uint32_t A = wsbinding::inet_addr(Host.c_str());
  // inet_addr gives INADDR_NONE_ both for text that is not an address and for the broadcast
  // address, so that one text is accepted explicitly.
  if (A != INADDR_NONE_ || TrimText(Host) == "255.255.255.255") {
    // A dotted address needs no lookup: the result is its normalized text and the done event fires
    // inside this call.
    FDnsResult = wsbinding::inet_ntoa(A);
    NotifyLookupDone(0);
    return;
  }
  // Otherwise the name is looked up asynchronously; the reply fills FDnsReply and arrives as
  // WM_HOST_LOOKUP_DONE.
  LookupStarted(wsbinding::WSAAsyncGetHostByName(FWindowHandle, WM_HOST_LOOKUP_DONE, Host.c_str(), &FDnsReply),
                Host, false);
}

void TCustomWSocket::ReverseDnsLookup(const std::string& Address) {
  // Texts over 256 characters are refused like empty ones.
  if (Address.empty() || Address.size() > 256) {
    ReportError("ReverseDnsLookup: Invalid host name.");
    NotifyLookupDone(WSAEINVAL);
    return;
  }
  ForgetPendingLookup();
  // The IPv4 value is passed as its 4 raw bytes in network order.
  std::uint32_t A = wsbinding::inet_addr(Address.c_str());
  LookupStarted(wsbinding::WSAAsyncGetHostByAddr(FWindowHandle, WM_ADDR_LOOKUP_DONE,
                                             reinterpret_cast<const char*>(&A), 4, AF_INET, &FDnsReply),
                Address, true);
}

void TCustomWSocket::HandleLookupReply(TMessage& Msg, bool Reverse) {
  // A zero handle means the request call has not returned yet, so there is nothing to match the
  // reply against.
  if (FDnsLookupHandle == 0) {
    // The reply beat the request call: keep it for when the call returns.
    FDnsLookupEarlyMsg = Msg;
    FDnsLookupEarly = true;
    return;
  }
  ProcessLookupReply(Msg, Reverse);
}

void TCustomWSocket::ProcessLookupReply(const TMessage& Msg, bool Reverse) {
  // Replies to a cancelled or replaced request no longer match and are dropped without an event.
  if (Msg.WParam != FDnsLookupHandle) return;
  // Cleared before the event so the handler can start a new lookup.
  FDnsLookupHandle = 0;
  const std::uint16_t Error = HiWord(Msg.LParam);
  if (Error == 0) {
    if (Reverse) {
      FDnsResult = FDnsReply.Name;
      FDnsResultList.assign(1, FDnsReply.Name);
    } else {
      // A forward lookup keeps every address, and the first becomes FDnsResult; a reverse lookup
      // keeps the single name.
      for (std::uint32_t A : FDnsReply.Addrs) FDnsResultList.push_back(wsbinding::inet_ntoa(A));
      if (!FDnsResultList.empty()) FDnsResult = FDnsResultList.front();
    }
  }
  // Reported on failure too, with the error from the high word of LParam.
  NotifyLookupDone(Error);
}

void TCustomWSocket::CancelLookup() {
  // With no pending request nothing happens and no event fires.
  if (FDnsLookupHandle == 0) return;
  int R = wsbinding::WSACancelAsyncRequest(FDnsLookupHandle);
  // Cleared even if the cancel fails, so a late reply is dropped by ProcessLookupReply.
  FDnsLookupHandle = 0;
  if (R == SOCKET_ERROR) {
    ReportSocketError("WSACancelAsyncRequest");
    return;
  }
  // WSAEINTR tells the handler the lookup was cancelled; no event is sent while the object is
  // being destroyed.
  if (!IsDestroying()) NotifyLookupDone(WSAEINTR);
}

// ---------------------------------------------------------------- properties

// The Addr, Port and Proto setters: an equal value changes nothing, a new
// one is refused while open and must be resolved again.
void TCustomWSocket::AssignText(const std::string& Value, std::string& Text, bool& Assigned,
                                bool& Resolved, const char* Name) {
  // The shortcut needs Assigned, so after a reset the same text is accepted again.
  if (Assigned && Value == Text) return;
  if (FState != wsClosed) {
    ReportError(std::string("Cannot change ") + Name + " if not closed");
    return;
  }
  // Stored trimmed; a value of only spaces leaves the setting unassigned.
  Text = TrimText(Value);
  // Forces ResolveForConnect to resolve the new text on the next Connect or Listen.
  Resolved = false;
  Assigned = !Text.empty();
}

void TCustomWSocket::SetAddr(const std::string& Value) {
  AssignText(Value, FAddrStr, FAddrAssigned, FAddrResolved, "Addr");
}

void TCustomWSocket::SetPort(const std::string& Value) {
  AssignText(Value, FPortStr, FPortAssigned, FPortResolved, "Port");
}

void TCustomWSocket::SetProto(const std::string& Value) {
  AssignText(Value, FProtoStr, FProtoAssigned, FProtoResolved, "Proto");
}

void TCustomWSocket::SetLocalPort(const std::string& Value) {
  if (FState != wsClosed) {
    ReportError("Cannot change LocalPort if not closed");
    return;
  }
  // Unlike the other setters, the text is neither trimmed nor compared; only its resolved flag is
  // reset.
  FLocalPortStr = Value;
  FLocalPortResolved = false;
}

void TCustomWSocket::SetLocalAddr(const std::string& Value) {
  if (FState != wsClosed) {
    ReportError("Cannot change LocalAddr if not closed");
    return;
  }
  // An empty value means any local address.
  std::string V = Value.empty() ? "0.0.0.0" : Value;
  std::uint32_t A = wsbinding::inet_addr(V.c_str());
  // Same broadcast exception as in LookupHost.
  if (A == INADDR_NONE_ && TrimText(V) != "255.255.255.255") {
    ReportError("SetLocalAddr(): Invalid IP address");
    return;
  }
  FLocalAddr = wsbinding::inet_ntoa(A);
}

TSocketSendFlags TCustomWSocket::SendFlags() {
  // FSendFlags holds the raw library flags; only 0 and MSG_OOB map back to a setting.
  if (FSendFlags == 0) return wsSendNormal;
  if (FSendFlags == MSG_OOB) return wsSendUrgent;
  ReportError("Invalid internal SendFlags");
  return wsSendNormal;
}

void TCustomWSocket::SetSendFlags(TSocketSendFlags Value) {
  switch (Value) {
    case wsSendNormal: FSendFlags = 0; break;
    case wsSendUrgent: FSendFlags = MSG_OOB; break;
    default: ReportError("Invalid SendFlags");
  }
}

std::int32_t TCustomWSocket::RcvdCount() {
  // Gives 0 without a socket and -1 after a failed query.
  if (FHSocket == INVALID_SOCKET) return 0;
  unsigned long N = 0;
  if (wsbinding::ioctlsocket(FHSocket, FIONREAD_, &N) == SOCKET_ERROR) {
    ReportSocketError("ioctlSocket");
    return -1;
  }
  return static_cast<std::int32_t>(N);
}

std::string TCustomWSocket::PeerAddr() {
  // The text "error" is returned instead of an address when not connected or when the query fails.
  if (FState != wsConnected) return "error";
  sockaddr_in Sa{};
  int L = sizeof Sa;
  if (wsbinding::getpeername(FHSocket, reinterpret_cast<sockaddr*>(&Sa), &L) != 0) {
    ReportSocketError("GetPeerName");
    return "error";
  }
  return wsbinding::inet_ntoa(Sa.sin_addr.s_addr);
}

std::string TCustomWSocket::PeerPort() {
  if (FState != wsConnected) return "error";
  sockaddr_in Sa{};
  int L = sizeof Sa;
  if (wsbinding::getpeername(FHSocket, reinterpret_cast<sockaddr*>(&Sa), &L) != 0) {
    ReportSocketError("GetPeerPort");
    return "error";
  }
  return std::to_string(wsbinding::ntohs(Sa.sin_port));
}

int TCustomWSocket::QueryPeerName(sockaddr* Name, int* NameLen) {
  // -1 when not connected, otherwise the library's return value.
  if (FState != wsConnected) return -1;
  return wsbinding::getpeername(FHSocket, Name, NameLen);
}

int TCustomWSocket::QuerySockName(sockaddr* Name, int* NameLen) {
  return wsbinding::getsockname(FHSocket, Name, NameLen);
}

std::string TCustomWSocket::LocalPortText() {
  // Only states that have a local name are queried; failures give "error" without any report.
  if (FState != wsBound && FState != wsConnected && FState != wsListening) return "error";
  sockaddr_in Sa{};
  int L = sizeof Sa;
  if (wsbinding::getsockname(FHSocket, reinterpret_cast<sockaddr*>(&Sa), &L) != 0) return "error";
  return std::to_string(wsbinding::ntohs(Sa.sin_port));
}

std::string TCustomWSocket::LocalAddrText() {
  if (FState != wsBound && FState != wsConnected && FState != wsListening) return "error";
  sockaddr_in Sa{};
  int L = sizeof Sa;
  if (wsbinding::getsockname(FHSocket, reinterpret_cast<sockaddr*>(&Sa), &L) != 0) return "error";
  return wsbinding::inet_ntoa(Sa.sin_addr.s_addr);
}

bool TCustomWSocket::TimeValueIsSet(const timeval& T) { return T.tv_sec != 0 || T.tv_usec != 0; }
void TCustomWSocket::TimeValueClear(timeval& T) { T.tv_sec = 0, T.tv_usec = 0; }
// Equal chooses between an equality and an inequality test.
bool TCustomWSocket::TimeValueEqual(const timeval& A, const timeval& B, bool Equal) {
  bool Same = A.tv_sec == B.tv_sec && A.tv_usec == B.tv_usec;
  return Equal ? Same : !Same;
}

// Lengths of the blocks in the send queue, as FSendQueue reports them.
std::vector<std::int32_t> TCustomWSocket::QueuedBlockSizes() const { return FSendQueue.BlockSizes(); }

// ---------------------------------------------------------------- reset and state

void TCustomWSocket::ResetDefaults() {
  // Restores a fresh closed TCP socket; called on construction and after every close, so Addr and
  // Port become unassigned while their texts stay.
  Fsin = sockaddr_in{};
  Fsin.sin_family = AF_INET;
  FAddrFormat = AF_INET;
  FPortAssigned = false;
  FAddrAssigned = false;
  FPortResolved = false;
  FAddrResolved = false;
  FProtoResolved = false;
  FLocalPortResolved = false;
  // Proto counts as assigned by default but is left unresolved, so ResolveForConnect still
  // resolves "tcp".
  FProtoAssigned = true;
  FProtoStr = "tcp";
  FProto = IPPROTO_TCP;
  FType = SOCK_STREAM;
  FLocalPortStr = "0";
  FLocalAddr = "0.0.0.0";
  // Linger on with a zero timeout; a graceful close turns it off before closing a stream socket.
  FLingerOnOff = wsLingerOn;
  FLingerTimeout = 0;
  FHSocket = INVALID_SOCKET;
  FState = wsClosed;
  FAllSent = true;
  FPaused = false;
  FReadCount = 0;
  // Lets the next connection report its own close.
  FCloseInvoked = false;
  FFlushTimeout = 60;
}

void TCustomWSocket::ChangeState(TSocketState NewState) {
  TSocketState Old = FState;
  // The state is written before the handler runs, so the handler sees the new state.
  FState = NewState;
  NotifyChangeState(Old, NewState);
}

// ---------------------------------------------------------------- notifications

bool TCustomWSocket::NotifyDataAvailable(std::uint16_t Error) {
  // The result tells ReceiveLoop and DrainUntilClosed whether someone read the data or they must
  // discard it themselves.
  if (!OnDataAvailable) return false;
  OnDataAvailable(this, Error);
  return true;
}
void TCustomWSocket::NotifySessionAvailable(std::uint16_t Error) {
  if (OnSessionAvailable) OnSessionAvailable(this, Error);
}
void TCustomWSocket::NotifySessionConnected(std::uint16_t Error) {
  if (OnSessionConnected) OnSessionConnected(this, Error);
}
void TCustomWSocket::NotifySessionClosed(std::uint16_t Error) {
  if (OnSessionClosed) OnSessionClosed(this, Error);
}
void TCustomWSocket::NotifyDataSent(std::uint16_t Error) {
  if (OnDataSent) OnDataSent(this, Error);
}
void TCustomWSocket::NotifyChangeState(TSocketState OldState, TSocketState NewState) {
  if (OnChangeState) OnChangeState(this, OldState, NewState);
}
void TCustomWSocket::NotifyLookupDone(std::uint16_t Error) {
  if (OnDnsLookupDone) OnDnsLookupDone(this, Error);
}
void TCustomWSocket::NotifyError() {
  if (OnError) OnError(this);
}

// ---------------------------------------------------------------- errors

void TCustomWSocket::ReportSocketError(const std::string& Where) {
  // Read first so later calls cannot overwrite the error.
  int N = wsbinding::WSAGetLastError();
  std::string Text = "Error " + std::to_string(N) + " in function " + Where + "\r\n" + SocketErrorText(N);
  // For a reset or unconnected socket the handle is closed and the state set directly, without a
  // state event or a session-closed event.
  if (N == WSAECONNRESET || N == WSAENOTCONN) {
    if (FHSocket != INVALID_SOCKET) wsbinding::closesocket(FHSocket);
    FHSocket = INVALID_SOCKET;
    FState = wsClosed;
  }
  // Kept in LastError before ReportError, which may throw.
  FLastError = N;
  ReportError(Text);
}

void TCustomWSocket::ReportError(const std::string& Msg) {
  // With OnError set the message text is dropped and the handler gets only the socket; callers
  // that go on after ReportError rely on it returning.
  if (OnError) {
    NotifyError();
    return;
  }
  throw ESocketException(Msg);
}

void TCustomWSocket::ReportErrorFmt(const char* Fmt, ...) {
  char Buf[1024];
  va_list Args;
  va_start(Args, Fmt);
  // Messages longer than 1023 characters are cut off.
  std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
  va_end(Args);
  ReportError(Buf);
}

void TCustomWSocket::HandleEventException(const Exception& E) {
  // The socket is aborted unless OnBgException sets CanClose to false.
  bool CanClose = true;
  if (OnBgException) {
    try {
      // Both steps swallow exceptions so nothing escapes the message handler.
      OnBgException(this, E, CanClose);
    } catch (...) {
    }
  }
  if (CanClose) {
    try {
      Abort();
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------- connect

bool TCustomWSocket::ResolveForConnect(const char* Label, bool WithLocalPort) {
  try {
    // Each part is resolved only while its flag is false, so repeated connects reuse the earlier
    // results until a setter clears the flag.
    if (!FProtoResolved) {
      FProto = WSocketResolveProto(FProtoStr);
      // Only UDP gives a datagram socket; every other protocol is a stream.
      FType = FProto == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
      FProtoResolved = true;
    }
    if (!FPortResolved) {
      FPortNum = WSocketResolvePort(FPortStr, FProtoStr);
      // The port is kept in network order in Fsin, which Connect, Listen and datagram sends use.
      Fsin.sin_port = wsbinding::htons(FPortNum);
      FPortResolved = true;
    }
    // Listen passes false, since only Connect binds to the local port.
    if (WithLocalPort && !FLocalPortResolved) {
      FLocalPortNum = WSocketResolvePort(FLocalPortStr, FProtoStr);
      FLocalPortResolved = true;
    }
    if (!FAddrResolved) {
      Fsin.sin_addr.s_addr = WSocketResolveHost(FAddrStr);
      FAddrResolved = true;
    }
  } catch (const Exception& E) {
    // A resolution failure is reported with the label in front, such as "connect: " followed by
    // the message.
    ReportError(std::string(Label) + E.Message());
    return false;
  }
  return true;
}

void TCustomWSocket::Connect() {
  // A handle that is left over while the state is closed does not block a new connect.
  if (FHSocket != INVALID_SOCKET && FState != wsClosed) {
    ReportError("Connect: Socket already in use");
    return;
  }
  if (!FPortAssigned) {
    ReportError("Connect: No Port Specified");
    return;
  }
  if (!FAddrAssigned) {
    ReportError("Connect: No IP Address Specified");
    return;
  }
  if (!FProtoAssigned) {
    ReportError("Connect: No Protocol Specified");
    return;
  }
  if (!ResolveForConnect("connect: ", true)) return;
  // Data queued for an earlier connection is dropped.
  DeleteBufferedData();
  FHSocket = wsbinding::socket(FAddrFormat, FType, FProto);
  if (FHSocket == INVALID_SOCKET) {
    ReportSocketError("Connect (socket)");
    return;
  }
  ChangeState(wsOpened);
  if (FType == SOCK_DGRAM) {
    // A datagram socket is always bound locally.
    BindLocal();
    // Broadcast is allowed when the target is INADDR_NONE_, the value inet_addr gives for
    // 255.255.255.255.
    if (Fsin.sin_addr.s_addr == INADDR_NONE_) {
      int One = 1;
      if (wsbinding::setsockopt(FHSocket, SOL_SOCKET, SO_BROADCAST, &One, sizeof One) == SOCKET_ERROR) {
        ReportSocketError("setsockopt(SO_BROADCAST)");
        return;
      }
    }
  } else {
    // Any nonzero value turns the option on.
    int On = -1;
    if (wsbinding::setsockopt(FHSocket, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On) == SOCKET_ERROR) {
      ReportSocketError("setsockopt(SO_REUSEADDR)");
      return;
    }
    SetLingerOption();
    if (wsbinding::setsockopt(FHSocket, SOL_SOCKET, SO_KEEPALIVE, &On, sizeof On) == SOCKET_ERROR) {
      ReportSocketError("setsockopt(SO_KEEPALIVE)");
      return;
    }
    // A stream socket is bound only when a local port or address was set; otherwise the library
    // chooses at connect time.
    if (FLocalPortNum != 0 || FLocalAddr != "0.0.0.0") BindLocal();
  }
  // Registered before connect so its result comes back as an FD_CONNECT message.
  FSelectEvent = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
  if (wsbinding::WSAAsyncSelect(FHSocket, FWindowHandle, WM_SOCKET_EVENT, FSelectEvent) == SOCKET_ERROR) {
    ReportSocketError("WSAAsyncSelect");
    return;
  }
  // A datagram socket counts as connected at once; its sends go to Fsin through sendto.
  if (FType == SOCK_DGRAM) {
    ChangeState(wsConnected);
    NotifySessionConnected(0);
    return;
  }
  int R = wsbinding::connect(FHSocket, reinterpret_cast<sockaddr*>(&Fsin), sizeof Fsin);
  // A non-blocking connect normally ends with would-block; the socket stays connecting until the
  // FD_CONNECT event.
  if (R == 0 || wsbinding::WSAGetLastError() == WSAEWOULDBLOCK) {
    ChangeState(wsConnecting);
  } else {
    FLastError = wsbinding::WSAGetLastError();
    ReportSocketError("Connect");
  }
}

void TCustomWSocket::SetLingerOption() {
  // With NoSet the library's default is left alone.
  if (FLingerOnOff == wsLingerNoSet) return;
  if (FHSocket == INVALID_SOCKET) {
    ReportError("Cannot set linger option at this time");
    return;
  }
  linger L{};
  // The enum value itself is used as the on/off flag.
  L.l_onoff = static_cast<int>(FLingerOnOff);
  L.l_linger = FLingerTimeout;
  if (wsbinding::setsockopt(FHSocket, SOL_SOCKET, SO_LINGER, &L, sizeof L) == SOCKET_ERROR)
    ReportSocketError("setsockopt(SO_LINGER)");
}

void TCustomWSocket::BindLocal() {
  sockaddr_in Local{};
  Local.sin_family = AF_INET;
  // Local port 0 lets the library choose a port.
  Local.sin_port = wsbinding::htons(FLocalPortNum);
  try {
    Local.sin_addr.s_addr = WSocketResolveHost(FLocalAddr);
  } catch (const Exception& E) {
    ReportError(E.Message());
    return;
  }
  // A failed bind returns early, and the caller goes on with an unbound socket.
  if (wsbinding::bind(FHSocket, reinterpret_cast<sockaddr*>(&Local), sizeof Local) == SOCKET_ERROR) {
    // Kept in LastError too, so that an owner can report the real cause.
    FLastError = wsbinding::WSAGetLastError();
    ReportErrorFmt("winsock.bind failed, error #%d", FLastError);
    return;
  }
  int L = sizeof Local;
  if (wsbinding::getsockname(FHSocket, reinterpret_cast<sockaddr*>(&Local), &L) == SOCKET_ERROR) {
    ReportErrorFmt("winsock.getsockname failed, error #%d", wsbinding::WSAGetLastError());
    return;
  }
  // The actual port is read back, so a chosen port such as 50123 becomes FLocalPortStr "50123".
  FLocalPortNum = wsbinding::ntohs(Local.sin_port);
  FLocalPortStr = std::to_string(FLocalPortNum);
}

// ---------------------------------------------------------------- listen, accept, dup

void TCustomWSocket::Listen() {
  if (!FPortAssigned) {
    // WSAEINVAL is set so LastError explains the missing setting.
    wsbinding::WSASetLastError(WSAEINVAL);
    ReportSocketError("listen: port not assigned");
    return;
  }
  if (!FProtoAssigned) {
    wsbinding::WSASetLastError(WSAEINVAL);
    ReportSocketError("listen: protocol not assigned");
    return;
  }
  if (!FAddrAssigned) {
    wsbinding::WSASetLastError(WSAEINVAL);
    ReportSocketError("listen: address not assigned");
    return;
  }
  if (!ResolveForConnect("listen: ", false)) return;
  DeleteBufferedData();
  FHSocket = wsbinding::socket(FAddrFormat, FType, FProto);
  if (FHSocket == INVALID_SOCKET) {
    ReportSocketError("socket");
    return;
  }
  // Listen binds to Fsin itself, so Addr and Port name the local listening address.
  if (wsbinding::bind(FHSocket, reinterpret_cast<sockaddr*>(&Fsin), sizeof Fsin) == SOCKET_ERROR) {
    ReportSocketError("Bind");
    Close();
    return;
  }
  ChangeState(wsBound);
  // A datagram socket goes through bound, listening and connected, firing three state events, then
  // reports the session as connected.
  if (FType == SOCK_DGRAM) {
    ChangeState(wsListening);
    ChangeState(wsConnected);
    NotifySessionConnected(0);
  } else {
    // Backlog of 5 pending connections.
    if (wsbinding::listen(FHSocket, 5) == SOCKET_ERROR) {
      ReportSocketError("Listen");
      return;
    }
    ChangeState(wsListening);
  }
  // A listening socket is not registered for FD_CONNECT.
  FSelectEvent = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;
  if (wsbinding::WSAAsyncSelect(FHSocket, FWindowHandle, WM_SOCKET_EVENT, FSelectEvent) == SOCKET_ERROR)
    ReportSocketError("WSAASyncSelect");
}

TSocket TCustomWSocket::Accept() {
  if (FState != wsListening) {
    wsbinding::WSASetLastError(WSAEINVAL);
    ReportSocketError("not a listening socket");
    return INVALID_SOCKET;
  }
  int L = sizeof Fsin;
  // Fsin is overwritten with the peer's address, which changes the remote address used by later
  // connects and datagram sends.
  FASocket = wsbinding::accept(FHSocket, reinterpret_cast<sockaddr*>(&Fsin), &L);
  if (FASocket == INVALID_SOCKET) {
    ReportSocketError("Accept");
    return INVALID_SOCKET;
  }
  return FASocket;
}

void TCustomWSocket::Dup(TSocket NewHandle) {
  // Zero counts as an invalid handle too.
  if (NewHandle == 0 || NewHandle == INVALID_SOCKET) {
    wsbinding::WSASetLastError(WSAEINVAL);
    ReportSocketError("Dup");
    return;
  }
  // An open socket is closed first with a state event, but no session-closed event.
  if (FState != wsClosed) {
    int R = wsbinding::closesocket(FHSocket);
    FHSocket = INVALID_SOCKET;
    if (R == SOCKET_ERROR) {
      ReportSocketError("Dup (closesocket)");
      return;
    }
    ChangeState(wsClosed);
  }
  FHSocket = NewHandle;
  SetLingerOption();
  // The adopted handle is not registered for FD_ACCEPT.
  FSelectEvent = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;
  if (wsbinding::WSAAsyncSelect(FHSocket, FWindowHandle, WM_SOCKET_EVENT, FSelectEvent) == SOCKET_ERROR) {
    ReportSocketError("WSAAsyncSelect");
    return;
  }
  // Goes straight to connected; no session-connected event is sent.
  ChangeState(wsConnected);
}

// ---------------------------------------------------------------- receive

int TCustomWSocket::RecvChunk(void* Buffer, int Size, int Flags) {
  return wsbinding::recv(FHSocket, Buffer, Size, Flags);
}

int TCustomWSocket::RecvChunkFrom(void* Buffer, int Size, int Flags, sockaddr* From, int* FromLen) {
  return wsbinding::recvfrom(FHSocket, Buffer, Size, Flags, From, FromLen);
}

int TCustomWSocket::Receive(void* Buffer, int Size) {
  int N = RecvChunk(Buffer, Size, 0);
  if (N < 0)
    FLastError = wsbinding::WSAGetLastError();
  else
    FReadCount += N;
  return N;
}

std::string TCustomWSocket::ReceiveText() {
  std::int32_t N = RcvdCount();
  if (N < 0) return std::string();
  // When nothing is reported waiting, up to 255 bytes are still read.
  if (N == 0) N = 255;
  std::string S(static_cast<size_t>(N), '\0');
  int Got = Receive(S.data(), N);
  // A closed socket, an error and no data all give an empty string.
  if (Got < 1) return std::string();
  S.resize(static_cast<size_t>(Got));
  return S;
}

int TCustomWSocket::ReceiveDatagram(void* Buffer, int Size, sockaddr* From, int* FromLen) {
  int N = RecvChunkFrom(Buffer, Size, 0, From, FromLen);
  if (N < 0)
    FLastError = wsbinding::WSAGetLastError();
  else
    FReadCount += N;
  return N;
}

// ---------------------------------------------------------------- send

int TCustomWSocket::Send(const void* Data, int Len) {
  if (FState != wsConnected) {
    wsbinding::WSASetLastError(WSAENOTCONN);
    ReportSocketError("Send");
    return -1;
  }
  // Cleared at once, so OnDataSent can only follow once the queue is empty.
  FAllSent = false;
  int Result = 0;
  // Null or empty data still reaches the code below, so the call returns 0 and posts a write
  // event.
  if (Len > 0 && Data) {
    Result = Len;
    const char* P = static_cast<const char*>(Data);
    if (QueueIsEmpty() && FType == SOCK_STREAM) {
      // Nothing waits before these bytes: offer them to the library at once
      // and queue only what it does not take, which spares the copy and a
      // block per 1514 bytes in the common case.
      int N = SendChunk(P, Len);
      if (N == SOCKET_ERROR) {
        // When the socket is gone nothing is queued and the whole length is still returned.
        if (!HandleSendError()) return Result;
      } else if (N > 0) {
        P += N;
        Len -= N;
      }
    }
    // Only the bytes the library did not take are copied into the queue.
    if (Len > 0) PutDataInSendBuffer(P, Len);
  }
  if (QueueIsEmpty())
    FAllSent = true;
  else
    TryToSend();
  // When everything is sent, a write event is posted so OnDataSent fires from the message loop
  // instead of inside Send.
  if (FAllSent && FHSocket != INVALID_SOCKET)
    PostMessage(FWindowHandle, WM_SOCKET_EVENT, static_cast<WPARAM>(FHSocket), MakeLong(FD_WRITE, 0));
  return Result;
}

int TCustomWSocket::SendText(const std::string& Str) {
  // An empty string returns 0 without a state check or any event.
  if (Str.empty()) return 0;
  return Send(Str.data(), static_cast<int>(Str.size()));
}

int TCustomWSocket::SendDatagram(const sockaddr* Dest, int DestLen, const void* Data, int Len) {
  // Goes past the queue and the state check and returns the library's result as is.
  return wsbinding::sendto(FHSocket, Data, Len, FSendFlags, Dest, DestLen);
}

void TCustomWSocket::PutDataInSendBuffer(const void* Data, int Len) { FSendQueue.Put(Data, Len); }

void TCustomWSocket::DeleteBufferedData() { FSendQueue.Clear(); }

void TCustomWSocket::TryToSend() {
  // Nothing to do without a socket or with no queued blocks; FAllSent is left as it was.
  if (FHSocket == INVALID_SOCKET || FSendQueue.BlockCount() == 0) return;
  for (;;) {
    // A handler of the send may have dropped the queue (an abort).
    if (FSendQueue.BlockCount() == 0) return;
    // Blocks can remain with no unsent bytes; that counts as all sent.
    if (FSendQueue.Empty()) {
      FAllSent = true;
      return;
    }
    int Offered = 0;
    int N = SendQueued(Offered);
    // Nothing was taken, so the loop waits for the next write notification.
    if (N == 0) return;
    if (N == SOCKET_ERROR) {
      HandleSendError();
      return;
    }
    // Removes the bytes the library took, across blocks when a gathered send took more than one.
    FSendQueue.Consume(N);
    // For example, 3000 bytes offered and 2000 taken means the socket buffer is full until the
    // next FD_WRITE.
    if (N < Offered) return;  // the socket is full
  }
}

bool TCustomWSocket::QueueIsEmpty() const { return FSendQueue.Empty(); }

// A failed library send: a dead connection is closed and reported once, a
// full socket waits for the next write notification. False when the socket
// is gone.
bool TCustomWSocket::HandleSendError() {
  int Err = wsbinding::WSAGetLastError();
  if (Err == WSAECONNRESET || Err == WSAENOTSOCK || Err == WSAENOTCONN || Err == WSAEINVAL ||
      Err == WSAECONNABORTED) {
    // Set before Close so ShutAndClose stays silent, then the close is reported once with the real
    // error.
    FCloseInvoked = true;
    Close();
    NotifySessionClosed(static_cast<std::uint16_t>(Err));
    return false;
  }
  if (Err != WSAEWOULDBLOCK) {
    ReportSocketError("TryToSend failed");
    // ReportSocketError closes the handle itself for reset or unconnected errors.
    return FHSocket != INVALID_SOCKET;
  }
  // Would-block: the data stays queued for the next write notification.
  return true;
}

// Hands the unsent bytes of the first block to the library; a stream socket
// gathers the following blocks into the same call, since one call per
// 1514-byte block costs far more than the copy into the queue.
int TCustomWSocket::SendQueued(int& Offered) {
  std::int32_t Len = 0;
  // Front gives the first block's unsent bytes and their length.
  const char* P = FSendQueue.Front(Len);
  // Datagram blocks are sent one per call, so each stays its own datagram.
  if (FType != SOCK_STREAM || FSendQueue.BlockCount() == 1) {
    Offered = Len;
    return SendChunk(P, Len);
  }
  constexpr int kMaxGather = 64;
  winsock::TWSABuf Bufs[kMaxGather];
  std::int32_t Total = 0;
  // Up to 64 blocks go into one call; Total is their byte count.
  const int Count = FSendQueue.Gather(Bufs, kMaxGather, Total);
  Offered = Total;
  int N = wsbinding::WSASend(FHSocket, Bufs, Count, FSendFlags);
  // OnSendData gets the byte count, as in SendChunk.
  if (N > 0 && OnSendData) OnSendData(this, N);
  return N;
}

int TCustomWSocket::SendChunk(const void* Data, int Len) {
  int N;
  if (FType == SOCK_DGRAM)
    N = wsbinding::sendto(FHSocket, Data, Len, FSendFlags, reinterpret_cast<sockaddr*>(&Fsin), sizeof Fsin);
  else
    N = wsbinding::send(FHSocket, Data, Len, FSendFlags);
  if (N > 0 && OnSendData) OnSendData(this, N);
  return N;
}

// ---------------------------------------------------------------- close

void TCustomWSocket::ShutAndClose(bool Graceful, std::uint16_t Error) {
  // Without a handle an open state is simply reset, with a state event but no session-closed
  // event.
  if (FHSocket == INVALID_SOCKET) {
    if (FState != wsClosed) {
      ChangeState(wsClosed);
      ResetDefaults();
    }
    return;
  }
  if (FState == wsClosed) return;
  if (Graceful) {
    // Sending side shut down first, so the peer sees the end of the data.
    Shutdown(1);
    if (FLingerOnOff == wsLingerOn && FLingerTimeout == 0 && FType == SOCK_STREAM) {
      // A zero linger resets the connection and throws away what the peer
      // has not read yet; a graceful close must deliver it.
      linger L{};
      wsbinding::setsockopt(FHSocket, SOL_SOCKET, SO_LINGER, &L, sizeof L);
    }
  }
  int R = wsbinding::closesocket(FHSocket);
  // A would-block close is retried while messages are pumped, so event handlers may run inside
  // this loop.
  while (R == SOCKET_ERROR && wsbinding::WSAGetLastError() == WSAEWOULDBLOCK) {
    FLastError = WSAEWOULDBLOCK;
    PumpMessages();
    R = wsbinding::closesocket(FHSocket);
  }
  if (R == SOCKET_ERROR) {
    int Err = wsbinding::WSAGetLastError();
    // A library that is not initialised counts as closed.
    if (Err != WSANOTINITIALISED) {
      FLastError = Err;
      ReportSocketError("Disconnect (closesocket)");
      return;
    }
  }
  FHSocket = INVALID_SOCKET;
  ChangeState(wsClosed);
  // Reported only once per connection and never during destruction.
  if (!IsDestroying() && !FCloseInvoked) {
    FCloseInvoked = true;
    NotifySessionClosed(Error);
  }
  try {
    // Also clears FCloseInvoked and the assigned flags for the next connection.
    ResetDefaults();
  } catch (...) {
  }
}

void TCustomWSocket::Close() { ShutAndClose(true, 0); }

void TCustomWSocket::PostClose() {
  // The close runs later from HandleMessage, after the event handler that asked for it has
  // returned.
  PostMessage(FWindowHandle, WM_SOCKET_CLOSE_LATER, 0, 0);
}

void TCustomWSocket::PostDestroy() {
  // HandleMessage then deletes the object, so it must have been created with new.
  PostMessage(FWindowHandle, WM_SOCKET_DESTROY_LATER, 0, 0);
}

void TCustomWSocket::Abort() {
  CancelLookup();
  DeleteBufferedData();
  // Linger off for a connected TCP socket; ResetDefaults restores the default after the close.
  if (FState == wsConnected && FProto == IPPROTO_TCP) {
    FLingerOnOff = wsLingerOff;
    SetLingerOption();
  }
  // An abort skips the shutdown and the linger change of a graceful close.
  ShutAndClose(false, 0);
}

void TCustomWSocket::Shutdown(int How) {
  if (FHSocket != INVALID_SOCKET) wsbinding::shutdown(FHSocket, How);
}

void TCustomWSocket::Flush() {
  // No timeout: the loop runs until the queue is drained or the socket is closed, pumping messages
  // between attempts.
  while (FHSocket != INVALID_SOCKET && !FAllSent) {
    TryToSend();
    if (FAllSent) break;
    PumpMessages();
  }
}

void TCustomWSocket::DrainUntilClosed() {
  while (FHSocket != INVALID_SOCKET && FState != wsClosed) {
    PumpMessages();
    if (FHSocket == INVALID_SOCKET) break;
    unsigned long N = 0;
    if (wsbinding::ioctlsocket(FHSocket, FIONREAD_, &N) == SOCKET_ERROR) break;
    if (N > 0) {
      const std::int32_t Before = FReadCount;
      bool Progress;
      // Progress means the handler called Receive, which raises FReadCount.
      if (NotifyDataAvailable(0)) {
        Progress = FReadCount != Before;
      } else {
        char Scratch[kScratch];
        Progress = RecvChunk(Scratch, kScratch, 0) > 0;
      }
      if (FHSocket == INVALID_SOCKET) break;
      // The zero-length probe below cannot tell waiting data from a close:
      // while the reader makes progress, keep reading instead of probing.
      unsigned long Left = 0;
      if (wsbinding::ioctlsocket(FHSocket, FIONREAD_, &Left) == SOCKET_ERROR) break;
      if (Left > 0 && Progress) continue;
    }
    if (FHSocket == INVALID_SOCKET) break;
    char Dummy;
    // A zero-length read checks the connection: would-block means it is still open.
    if (RecvChunk(&Dummy, 0, 0) < 1) {
      FLastError = wsbinding::WSAGetLastError();
      if (FLastError != WSAEWOULDBLOCK) {
        // 0 is also the answer when data arrived just now: only an empty
        // socket means the peer has closed.
        unsigned long Waiting = 0;
        // The loop ends on an error, a failed query, or 0 with nothing waiting.
        if (FLastError != 0 || wsbinding::ioctlsocket(FHSocket, FIONREAD_, &Waiting) == SOCKET_ERROR ||
            Waiting == 0)
          break;
      }
    }
    PumpMessages();
  }
}

int TCustomWSocket::Pause() {
  FPaused = true;
  // Events are unregistered, and HandleSocketEvent also drops any event already posted while
  // paused.
  return wsbinding::WSAAsyncSelect(FHSocket, FWindowHandle, 0, 0);
}

int TCustomWSocket::Resume() {
  FPaused = false;
  // Registers again for the events saved by the last Connect, Listen or Dup.
  return wsbinding::WSAAsyncSelect(FHSocket, FWindowHandle, WM_SOCKET_EVENT, FSelectEvent);
}

void TCustomWSocket::PumpMessages() {
  // A socket on its own thread pumps its own messages instead of the application's.
  if (FMultiThreaded)
    PumpOwnMessages();
  else
    ProcessMessages();
}

void TCustomWSocket::PumpOwnMessages() {
  bool QuitSeen = false;
  while (PeekAndDispatchMessage(QuitSeen)) {
    // A quit message is recorded in FQuitSeen, and the loop goes on until no message is left.
    if (QuitSeen) FQuitSeen = true;
  }
}
