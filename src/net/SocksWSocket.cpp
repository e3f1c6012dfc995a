/*
 * Inserts a SOCKS proxy negotiation between the TCP connect and the application's
 * session-connected event. Connect resolves the proxy into the shared address record and connects
 * to it. NotifySessionConnected then sends the version 5 greeting or a version 4 request, and
 * NotifyDataAvailable routes each reply by FSocksPhase to a handler that reads it into FRcvBuf. A
 * grant sets the phase back to None and reports the connection upward, and any failure goes
 * through SocksFailure as a failed connect followed by a close. Bytes that came after a version 5
 * reply are held and handed out first by RcvdCount and RecvChunk.
 */
#include "net/SocksWSocket.h"

#include <algorithm>
#include <cstring>

namespace {

std::string LowerText(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return S;
}

std::string ExceptionClassName(const Exception& E) {
  // The class name starts the message of a resolve failure in SendConnectRequest.
  if (dynamic_cast<const ESocketException*>(&E)) return "ESocketException";
  return "Exception";
}

}  // namespace

TCustomSocksWSocket::TCustomSocksWSocket(TComponent* AOwner) : TCustomWSocket(AOwner) {}

// ---------------------------------------------------------------- properties

void TCustomSocksWSocket::ResetDefaults() {
  TCustomWSocket::ResetDefaults();
  FSocksPhase = TSocksPhase::None;
  FSocksServer.clear();
  FSocksServerAssigned = false;
  FSocksPort.clear();
  FSocksPortAssigned = false;
  // Level text and version are kept in step, as SetSocksLevel keeps them.
  FSocksLevel = "5";
  FSocksVersion = TSocksVersion::V5;
  FRcvCnt = 0;
  FLeftoverCount = 0;
  FLeftoverPos = 0;
}

void TCustomSocksWSocket::SetSocksServer(const std::string& Value) {
  // Refused unless the socket is closed, so a running negotiation never sees its proxy change.
  if (FState != wsClosed) {
    ReportError("Can't change socks server if not closed");
    return;
  }
  FSocksServer = TrimText(Value);
  // This flag alone decides in Connect whether the proxy path is taken.
  FSocksServerAssigned = !FSocksServer.empty();
  // The proxy and the target share the remote address record: whatever was
  // resolved for one must not be used for the other.
  FAddrResolved = false;
  FPortResolved = false;
}

void TCustomSocksWSocket::SetSocksPort(const std::string& Value) {
  if (FState != wsClosed) {
    ReportError("Can't change socks port if not closed");
    return;
  }
  FSocksPort = TrimText(Value);
  FSocksPortAssigned = !FSocksPort.empty();
  FAddrResolved = false;
  FPortResolved = false;
}

void TCustomSocksWSocket::SetSocksLevel(const std::string& Value) {
  if (FState != wsClosed) {
    ReportError("Can't change socks level if not closed");
    return;
  }
  if (const auto Version = SocksVersionFromText(Value)) {
    FSocksVersion = *Version;
    // "4a" is stored as "4A" so the level reads back in one spelling.
    FSocksLevel = Value == "4a" ? "4A" : Value;
    return;
  }
  ReportError("Invalid socks level. Must be 4, 4A or 5.");
}

// ---------------------------------------------------------------- events

void TCustomSocksWSocket::NotifySocksConnected(std::uint16_t Error) {
  if (OnSocksConnected) OnSocksConnected(this, Error);
}

void TCustomSocksWSocket::NotifySocksError(std::int32_t Error, const std::string& Msg) {
  if (OnSocksError) OnSocksError(this, Error, Msg);
}

void TCustomSocksWSocket::NotifySocksAuthState(TSocksAuthState AuthState) {
  if (OnSocksAuthState) OnSocksAuthState(this, AuthState);
}

// ---------------------------------------------------------------- connect

std::string TCustomSocksWSocket::RequestTooLong(bool WithAuth) const {
  // Sizes of the requests: authentication 3 + user + password, version 5
  // connect 7 + host, version 4 connect 9 + user id, version 4A 10 + user id + host.
  const size_t User = FSocksUsercode.size(), Host = FAddrStr.size();
  // Each check compares a request's full size with kRequestBufSize. With WithAuth false, version 5
  // user and password are not checked, because no credentials will be sent.
  if (FSocksVersion == TSocksVersion::V5) {
    if (Host + 7 > kRequestBufSize) return "socks host name too long (at most 121 bytes)";
    if (WithAuth && User + FSocksPassword.size() + 3 > kRequestBufSize)
      return "socks user code and password too long (at most 125 bytes together)";
  } else if (FSocksVersion == TSocksVersion::V4A) {
    if (User + Host + 10 > kRequestBufSize)
      return "socks user code and host name too long (at most 118 bytes together)";
  } else if (User + 9 > kRequestBufSize) {
    return "socks user code too long (at most 119 bytes)";
  }
  return std::string();
}

void TCustomSocksWSocket::Connect() {
  // A socket in use is refused below without touching the live negotiation.
  if (!FSocksServerAssigned || (FHSocket != INVALID_SOCKET && FState != wsClosed)) {
    TCustomWSocket::Connect();
    return;
  }
  // Lowercased first, so "TCP" passes too.
  if (LowerText(FProtoStr) != "tcp") {
    ReportError("tcp is the only protocol supported thru socks server");
    return;
  }
  // Credentials count only when user/password authentication is configured.
  std::string TooLong = RequestTooLong(FSocksAuthentication == socksAuthenticateUsercode);
  if (!TooLong.empty()) {
    ReportError("connect: " + TooLong);
    return;
  }
  try {
    // Fsin receives the proxy's port and address, not the target's. Resolution is skipped when a
    // flag shows it was already done and no setter has cleared it since.
    if (!FPortResolved) {
      Fsin.sin_port = wsbinding::htons(WSocketResolvePort(FSocksPort, FProtoStr));
      FPortResolved = true;
    }
    if (!FAddrResolved) {
      Fsin.sin_addr.s_addr = WSocketResolveHost(FSocksServer);
      FAddrResolved = true;
    }
    // The target port is resolved on every connect and kept for the request. A failure in any of
    // the three resolutions is reported, and no connect is tried.
    FTargetPort = WSocketResolvePort(FPortStr, FProtoStr);
  } catch (const Exception& E) {
    ReportError("connect: " + E.Message());
    return;
  }
  // Set before the base Connect, so NotifySessionConnected, whenever it comes, treats the
  // connection as the proxy's.
  FSocksPhase = TSocksPhase::MethodSelection;
  FRcvCnt = 0;
  FLeftoverCount = 0;
  FLeftoverPos = 0;
  // Refused or failed at once (raised or reported): no negotiation may wait
  // on a later, perhaps direct, connection.
  try {
    TCustomWSocket::Connect();
  } catch (...) {
    FSocksPhase = TSocksPhase::None;
    throw;
  }
  if (FHSocket == INVALID_SOCKET || FState != wsConnecting) FSocksPhase = TSocksPhase::None;
}

void TCustomSocksWSocket::Listen() {
  if (FSocksServerAssigned) {
    ReportError("Listening is not supported thru socks server");
    return;
  }
  TCustomWSocket::Listen();
}

void TCustomSocksWSocket::NotifySessionConnected(std::uint16_t Error) {
  // Any other phase is a direct connection, or a grant: SocksGranted sets None before calling
  // here, so the call reaches the base.
  if (FSocksPhase != TSocksPhase::MethodSelection) {
    TCustomWSocket::NotifySessionConnected(Error);
    return;
  }
  // OnSocksConnected hears of the proxy connection first, with the same error code.
  NotifySocksConnected(Error);
  if (Error != 0) {
    // As a direct connection: the application hears of it and the core closes.
    TCustomWSocket::NotifySessionConnected(Error);
    return;
  }
  if (FSocksPhase != TSocksPhase::MethodSelection || FState != wsConnected) return;  // closed by the handler
  // Versions 4 and 4A have no method selection, so their connect request goes out at once.
  if (FSocksVersion != TSocksVersion::V5) {
    SendConnectRequest();
    return;
  }
  // Remembered so the reply handler accepts method 2 only when it was offered.
  FOfferedUserPassword = FSocksAuthentication == socksAuthenticateUsercode;
  const std::string Req = Socks5MethodRequest(FOfferedUserPassword);
  Send(Req.data(), static_cast<int>(Req.size()));
}

void TCustomSocksWSocket::NotifySessionClosed(std::uint16_t Error) {
  // A close during authentication first tells the application the credentials were rejected, then
  // reports the close.
  if (FSocksPhase == TSocksPhase::Authentication) NotifySocksAuthState(socksAuthRejected);
  TCustomWSocket::NotifySessionClosed(Error);
}

// ---------------------------------------------------------------- requests

void TCustomSocksWSocket::SendSocksRequest(const std::string& Req) {
  // A failing send leaves the exchange waiting for the close.
  try {
    Send(Req.data(), static_cast<int>(Req.size()));
  } catch (...) {
  }
}

void TCustomSocksWSocket::StartAuthentication() {
  // The settings may have changed since Connect; never build past the buffer.
  std::string TooLong = RequestTooLong(true);
  if (!TooLong.empty()) {
    SocksFailure(kSocksErrLogic, TooLong);
    return;
  }
  // The phase is set before the event, so the check after it sees whether the handler closed the
  // socket or moved the exchange on.
  FSocksPhase = TSocksPhase::Authentication;
  NotifySocksAuthState(socksAuthBegin);
  if (FSocksPhase != TSocksPhase::Authentication || FState != wsConnected) return;
  std::string Req = Socks5AuthRequest(FSocksUsercode, FSocksPassword);
  SendSocksRequest(Req);
  // The request held the password: do not leave a copy behind.
  std::fill(Req.begin(), Req.end(), '\0');
}

void TCustomSocksWSocket::SendConnectRequest() {
  std::string TooLong = RequestTooLong(false);
  if (!TooLong.empty()) {
    SocksFailure(kSocksErrLogic, TooLong);
    return;
  }
  FSocksPhase = TSocksPhase::ConnectRequest;
  // Reset so the reply is read from the start of FRcvBuf.
  FRcvCnt = 0;
  std::string Req;
  switch (FSocksVersion) {
    case TSocksVersion::V5:
      Req = Socks5ConnectRequest(FAddrStr, FTargetPort);  // always a domain name, also for a dotted address
      break;
    case TSocksVersion::V4A: Req = Socks4AConnectRequest(FTargetPort, FSocksUsercode, FAddrStr); break;
    case TSocksVersion::V4:
      try {
        // Version 4 needs a numeric address, so the target is resolved here, when the request is
        // built. A failure ends the negotiation with kSocksErrResolve.
        Req = Socks4ConnectRequest(FTargetPort, WSocketResolveHost(FAddrStr), FSocksUsercode);
      } catch (const Exception& E) {
        SocksFailure(kSocksErrResolve, ExceptionClassName(E) + " " + E.Message());
        return;
      }
      break;
  }
  SendSocksRequest(Req);
}

// ---------------------------------------------------------------- replies

int TCustomSocksWSocket::ReadReply(int Want) {
  // Leaves the last byte of FRcvBuf free. When FRcvCnt already equals kReplyBufSize - 1, it
  // returns 0 without reading the socket.
  Want = std::min(Want, kReplyBufSize - 1 - FRcvCnt);
  if (Want <= 0) return 0;
  // Straight from the socket: negotiation bytes are not application data.
  int N = TCustomWSocket::RecvChunk(FRcvBuf + FRcvCnt, Want, 0);
  // A result of zero or less leaves FRcvCnt as it was. Callers take it as a cue to wait for the
  // next data event.
  if (N > 0) FRcvCnt += N;
  return N;
}

bool TCustomSocksWSocket::NotifyDataAvailable(std::uint16_t Error) {
  // With no negotiation running, data follows the normal application path.
  if (FSocksPhase == TSocksPhase::None) return TCustomWSocket::NotifyDataAvailable(Error);
  // A receive error during negotiation ends it as a failed connect with that code.
  if (Error != 0) {
    SocksFailure(Error, "data receive error");
    return true;
  }
  switch (FSocksPhase) {
    case TSocksPhase::MethodSelection: HandleMethodReply(); break;
    case TSocksPhase::Authentication: HandleAuthReply(); break;
    case TSocksPhase::ConnectRequest:
      if (FSocksVersion == TSocksVersion::V5)
        HandleConnect5Reply();
      else
        HandleConnect4Reply();
      break;
    default: SocksFailure(kSocksErrInternal, "internal error"); break;
  }
  return true;
}

void TCustomSocksWSocket::HandleMethodReply() {
  // The method reply has two bytes, version and method, and FRcvCnt gathers them across events.
  // The reset below restarts the count for the next reply.
  if (ReadReply(127 - FRcvCnt) <= 0) return;
  if (FSocksVersion != TSocksVersion::V5) {
    SocksFailure(kSocksErrLogic, "TWSocket logic error");
    return;
  }
  if (FRcvCnt < 2) return;
  FRcvCnt = 0;
  if (FRcvBuf[0] != 5) {
    SocksFailure(kSocksErrVersion, "socks version error");
    return;
  }
  const unsigned char Method = FRcvBuf[1];
  if (Method == 0) {
    // Method 0 means no authentication. If credentials were offered, the application is told they
    // were skipped, and the phase and state are checked again in case that handler closed the
    // socket.
    if (FOfferedUserPassword) NotifySocksAuthState(socksAuthSkipped);
    if (FSocksPhase == TSocksPhase::MethodSelection && FState == wsConnected) SendConnectRequest();
  } else if (Method == 2 && FOfferedUserPassword) {
    // Credentials go only to a proxy that was offered them.
    StartAuthentication();
  } else {
    // Any other method ends the negotiation, including method 2 when user/password was not
    // offered.
    SocksFailure(kSocksErrMethod, "authentification method not acceptable");
  }
}

void TCustomSocksWSocket::HandleAuthReply() {
  if (ReadReply(127 - FRcvCnt) <= 0) return;
  // The sub-negotiation reply starts with version 1. The check runs on the first byte as soon as
  // any bytes are in.
  if (FRcvBuf[0] != 1) {
    SocksFailure(kSocksErrVersion, "socks version error");
    return;
  }
  if (FRcvCnt > 2) {
    SocksFailure(kSocksErrLogic, "too much data availaible");
    return;
  }
  if (FRcvCnt < 2) return;
  // Status byte 0 means the credentials were accepted; any other value fails the connect.
  if (FRcvBuf[1] != 0) {
    SocksFailure(kSocksErrAuthFailed, "socks authentication failed");
    return;
  }
  FRcvCnt = 0;
  NotifySocksAuthState(socksAuthAccepted);
  if (FSocksPhase == TSocksPhase::Authentication && FState == wsConnected) SendConnectRequest();
}

void TCustomSocksWSocket::HandleConnect4Reply() {
  // The version 4 reply is a fixed 8 bytes. Byte 0 must be 0 and byte 1 is the result; the port
  // and address after them are not used.
  if (ReadReply(8 - FRcvCnt) <= 0) return;
  if (FRcvCnt < 8) return;
  FRcvCnt = 0;
  if (FRcvBuf[0] != 0) {
    SocksFailure(kSocksErrVersion, "socks version error");
    return;
  }
  // 90 is the grant. 91 to 93 each map to their own error code, and any other value is reported as
  // unassigned with its number.
  switch (FRcvBuf[1]) {
    case 90: SocksGranted(); return;
    case 91: SocksFailure(kSocksErrRejected, "request rejected or failed"); return;
    case 92: SocksFailure(kSocksErrConnRefused, "connection refused"); return;
    case 93: SocksFailure(kSocksErrAuthFailed, "authentification failed"); return;
    default: SocksFailure(kSocksErrUnassigned, "unassigned error #" + std::to_string(FRcvBuf[1])); return;
  }
}

void TCustomSocksWSocket::HandleConnect5Reply() {
  // Reads as much as fits, because the version 5 reply's length depends on its address type and
  // application data may follow it.
  if (ReadReply(kReplyBufSize - 1 - FRcvCnt) <= 0) return;
  if (FRcvBuf[0] != 5) {
    SocksFailure(kSocksErrVersion, "socks version error");
    return;
  }
  if (FRcvCnt < 2) return;
  // Index 0 is never used, because code 0 means success. Codes 1 to 8 map to consecutive errors:
  // code 5 gives kSocksErrGeneralFailure + 4 and "connection refused".
  static const char* const kReplyText[] = {
      nullptr,
      "general SOCKS server failure",
      "connection not allowed by ruleset",
      "network unreachable",
      "host unreachable",
      "connection refused",
      "time to live expired",
      "command not supported",
      "address type not supported",
  };
  const unsigned char Code = FRcvBuf[1];
  if (Code != 0) {
    if (Code <= 8)
      SocksFailure(kSocksErrGeneralFailure + Code - 1, kReplyText[Code]);
    else
      SocksFailure(kSocksErrUnassigned, "unassigned error #" + std::to_string(Code));
    return;
  }
  if (FRcvCnt < 5) return;
  const unsigned char Type = FRcvBuf[3];
  // After 4 header bytes, type 1 adds 4 address and 2 port bytes, 10 in all. Type 3 adds a length
  // byte, the name and 2 port bytes: a 9-byte name needs 7 + 9 = 16. Any other type needs only the
  // 5 bytes that let it be rejected below.
  const int Need = Type == 1 ? 10 : Type == 3 ? 7 + FRcvBuf[4] : 5;
  if (FRcvCnt < Need) return;
  if (Type == 1) {
    FBoundAddr = std::to_string(FRcvBuf[4]) + "." + std::to_string(FRcvBuf[5]) + "." +
                 std::to_string(FRcvBuf[6]) + "." + std::to_string(FRcvBuf[7]);
  } else if (Type == 3) {
    FBoundAddr.assign(reinterpret_cast<const char*>(FRcvBuf + 5), FRcvBuf[4]);
  } else {
    SocksFailure(kSocksErrAddrNotSupported, "address type not supported");
    return;
  }
  // Taken from the last two bytes of the reply, high byte first: 0x1F, 0x90 gives "8080".
  FBoundPort = std::to_string((FRcvBuf[Need - 2] << 8) | FRcvBuf[Need - 1]);
  // Bytes past Need are application data that arrived with the reply. They stay in FRcvBuf from
  // FLeftoverPos for RecvChunk to hand out.
  FLeftoverCount = std::max(0, FRcvCnt - Need);
  FLeftoverPos = Need;
  SocksGranted();
}

void TCustomSocksWSocket::SocksGranted() {
  // Set to None first, so the NotifySessionConnected call goes to the base and not back into
  // negotiation.
  FSocksPhase = TSocksPhase::None;
  NotifySessionConnected(0);
  // If the session handler closed the socket, the held bytes are not offered.
  if (FState != wsConnected) return;
  // Keep offering bytes that came with the reply while the reader takes
  // some: the socket will not signal them again.
  std::int32_t Before;
  do {
    Before = FLeftoverCount;
    NotifyDataAvailable(0);
  } while (FLeftoverCount > 0 && FLeftoverCount < Before && FState == wsConnected);
}

void TCustomSocksWSocket::SocksFailure(std::int32_t Code, const std::string& Msg) {
  // The order matters. The SOCKS error event comes first. Clearing the phase then routes
  // NotifySessionConnected to the base, which reports the code as a failed connect, and the close
  // comes last. The code is passed on cut to 16 bits.
  NotifySocksError(Code, Msg);
  FSocksPhase = TSocksPhase::None;
  FRcvCnt = 0;
  NotifySessionConnected(static_cast<std::uint16_t>(Code));
  ShutAndClose(true, static_cast<std::uint16_t>(Code));
}

// ---------------------------------------------------------------- reading

std::int32_t TCustomSocksWSocket::RcvdCount() {
  // Held bytes were taken from the socket earlier, so they are reported, and read, before anything
  // newer.
  if (FLeftoverCount > 0) return FLeftoverCount;
  return TCustomWSocket::RcvdCount();
}

int TCustomSocksWSocket::RecvChunk(void* Buffer, int Size, int Flags) {
  // Copies from FRcvBuf and advances FLeftoverPos. A zero or negative Size skips the held bytes
  // and goes to the base.
  if (FLeftoverCount > 0 && Size > 0) {
    const int N = std::min(Size, FLeftoverCount);
    std::memcpy(Buffer, FRcvBuf + FLeftoverPos, static_cast<size_t>(N));
    FLeftoverPos += N;
    FLeftoverCount -= N;
    return N;
  }
  return TCustomWSocket::RecvChunk(Buffer, Size, Flags);
}
