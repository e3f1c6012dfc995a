/*
 * Layers a TLS client over the SOCKS socket. Encryption runs in memory: ciphertext read from the
 * layer below is written into the engine's input BIO, and whatever the engine writes to its output
 * BIO is sent through the layer below. With TLS enabled at Connect, the connection is reported
 * only once the handshake ends. StartTls runs the same handshake on a socket that is already
 * connected and reports through OnTlsDone instead. FTlsPhase decides what each override does, and
 * decrypted bytes wait in FPlain from FPlainOff on. Deferred work is posted to the socket's window
 * tagged with FSerial, so a message from an earlier handshake is dropped.
 */
#include "net/TlsWSocket.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstring>

#include "net/TlsLibrary.h"

using namespace winsock;

namespace {

// The size of each read from the layer below and of each SSL_read step. A read shorter than this
// is taken to mean the socket is drained for now.
constexpr int kCipherChunk = 16384;
// Ciphertext is taken from the socket only while less than this waits
// unread, so that a reader that stops reading still holds the sender back.
constexpr size_t kHeldLimit = 1 << 20;

// The reason of the newest queued library error; empties the queue.
std::string LibraryReason() {
  // The newest error is taken and the whole queue is then cleared, so a later check does not see
  // an error left from this one.
  const unsigned long E = tlsbinding::ERR_peek_last_error();
  std::string Text;
  if (E != 0) {
    const char* R = tlsbinding::ERR_reason_error_string(E);
    if (R) {
      Text = R;
    } else {
      // Used only when the library has no reason string for the code; ERR_error_string_n truncates
      // its text to the buffer.
      char Buf[256];
      tlsbinding::ERR_error_string_n(E, Buf, sizeof Buf);
      Text = Buf;
    }
  }
  tlsbinding::ERR_clear_error();
  return Text;
}

bool IsIpAddress(const std::string& S) {
  // The buffer is sized for an IPv6 address, the larger of the two, so either parse fits.
  unsigned char Buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, S.c_str(), Buf) == 1 || inet_pton(AF_INET6, S.c_str(), Buf) == 1;
}

// The first line of what a peer sent, fit to be shown.
std::string Excerpt(const std::string& Bytes) {
  // Cut at the first CR or LF and at 40 characters, with unprintable bytes shown as '?'. For
  // example, "220 ready\r\n..." gives "220 ready".
  std::string R;
  for (char C : Bytes) {
    if (C == '\r' || C == '\n' || R.size() >= 40) break;
    R.push_back(C >= 0x20 && C < 0x7F ? C : '?');
  }
  return R;
}

}  // namespace

TCustomTlsWSocket::TCustomTlsWSocket(TComponent* AOwner) : TCustomSocksWSocket(AOwner) {}

// Only a finished handshake on a live socket that has not yet sent close_notify gets one here. The
// alert is sent only when nothing waits in the base's send queue, since otherwise it would go out
// ahead of data queued earlier.
TCustomTlsWSocket::~TCustomTlsWSocket() {
  // The base closes the socket later, past this layer: the close notification
  // goes out here, straight to the library.
  if (FSsl && FTlsPhase == TTlsPhase::Active && FState == wsConnected && FHSocket != INVALID_SOCKET &&
      !(tlsbinding::SSL_get_shutdown(FSsl) & SSL_SENT_SHUTDOWN)) {
    tlsbinding::SSL_shutdown(FSsl);
    char Buf[256];
    const int N = tlsbinding::BIO_read(tlsbinding::SSL_get_wbio(FSsl), Buf, sizeof Buf);
    if (N > 0 && QueueIsEmpty()) wsbinding::send(FHSocket, Buf, N, 0);
  }
  StopTimer();
  FreeSsl();
}

// ---------------------------------------------------------------- setup

void TCustomTlsWSocket::FreeSsl() {
  // The SSL object goes before its context; the pointers are nulled so that a second call does
  // nothing.
  if (FSsl) tlsbinding::SSL_free(FSsl);  // frees both memory BIOs
  FSsl = nullptr;
  if (FCtx) tlsbinding::SSL_CTX_free(FCtx);
  FCtx = nullptr;
}

void TCustomTlsWSocket::ResetDefaults() {
  // The base is reset first, then every piece of TLS state goes back to no TLS at all.
  TCustomSocksWSocket::ResetDefaults();
  StopTimer();
  FreeSsl();
  FTlsPhase = TTlsPhase::None;
  FTlsActive = false;
  FViaStartTls = false;
  DropPlain();
  FPendingSend.clear();
  FFirstBytes.clear();
  FTransportEof = false;
  FPeerClosed = false;
  FClosePosted = false;
  FBroken = false;
}

// One context per handshake: it carries this socket's trust settings and
// goes with the connection, so nothing of the library stays behind.
std::string TCustomTlsWSocket::SetupSsl() {
  // Returns an empty string on success, else the message that TlsFail reports. Anything already
  // allocated on a failed path is freed by the next FreeSsl.
  FreeSsl();
  // The library is loaded here, on the first handshake of the process.
  std::string Why;
  if (!LoadTlsLibrary(Why)) return Why;
  // The queue is cleared so that LibraryReason reports only an error from this setup.
  tlsbinding::ERR_clear_error();
  FCtx = tlsbinding::SSL_CTX_new(tlsbinding::TLS_client_method());
  if (!FCtx) return "TLS: cannot set up the library (" + LibraryReason() + ")";
  // OpenSSL's setter macros, written out through the binding.
  tlsbinding::SSL_CTX_ctrl(FCtx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  // Peer verification is on, so a certificate that does not verify ends the handshake.
  tlsbinding::SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
  if (tlsbinding::SSL_CTX_set_default_verify_paths(FCtx) != 1)
    return "TLS: cannot load the system's trusted certificates (" + LibraryReason() + ")";
  // The optional file adds authorities to the system's store instead of replacing it.
  if (!FTlsCaFile.empty() && tlsbinding::SSL_CTX_load_verify_locations(FCtx, FTlsCaFile.c_str(), nullptr) != 1)
    return "TLS: cannot read the certificate authority file " + FTlsCaFile + " (" + LibraryReason() + ")";
  if (FTlsHost.empty()) return "TLS: no host name to check the certificate against";
  FSsl = tlsbinding::SSL_new(FCtx);
  if (!FSsl) return "TLS: cannot set up the library (" + LibraryReason() + ")";
  // If either BIO fails, both are freed; BIO_free ignores a null pointer.
  BIO* In = tlsbinding::BIO_new(tlsbinding::BIO_s_mem());
  BIO* Out = tlsbinding::BIO_new(tlsbinding::BIO_s_mem());
  if (!In || !Out) {
    tlsbinding::BIO_free(In);
    tlsbinding::BIO_free(Out);
    return "TLS: cannot set up the library (out of memory)";
  }
  // An empty input is "wait for more", never the end of the stream.
  tlsbinding::BIO_ctrl(In, BIO_C_SET_BUF_MEM_EOF_RETURN, -1, nullptr);
  tlsbinding::BIO_ctrl(Out, BIO_C_SET_BUF_MEM_EOF_RETURN, -1, nullptr);
  // From here both BIOs belong to FSsl and are freed with it.
  tlsbinding::SSL_set_bio(FSsl, In, Out);
  tlsbinding::SSL_set_connect_state(FSsl);
  // A wildcard must stand for a whole label: "*.example.com" can match, but "w*.example.com" does
  // not.
  tlsbinding::SSL_set_hostflags(FSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (IsIpAddress(FTlsHost)) {
    // An address is checked against the certificate's IP entries; no server
    // name is sent for it.
    if (tlsbinding::X509_VERIFY_PARAM_set1_ip_asc(tlsbinding::SSL_get0_param(FSsl), FTlsHost.c_str()) != 1)
      return "TLS: cannot check the certificate against " + FTlsHost;
  } else if (tlsbinding::SSL_ctrl(FSsl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                  const_cast<char*>(FTlsHost.c_str())) != 1 ||
             tlsbinding::SSL_set1_host(FSsl, FTlsHost.c_str()) != 1) {
    // The name goes out as SNI and is also the name the certificate is checked against; both steps
    // must succeed.
    return "TLS: cannot check the certificate against " + FTlsHost + " (" + LibraryReason() + ")";
  }
  return std::string();
}

// ---------------------------------------------------------------- handshake

void TCustomTlsWSocket::Connect() {
  // A socket in use is refused below without touching the running session.
  if (FHSocket != INVALID_SOCKET && FState != wsClosed) {
    TCustomSocksWSocket::Connect();
    return;
  }
  // Pending is set before the base connects, so the connection notice, whenever it comes, starts
  // the handshake instead of reaching the application.
  const bool Tls = FTlsEnabled;
  if (Tls) {
    FTlsPhase = TTlsPhase::Pending;
    FViaStartTls = false;
    FTlsError = 0;
    FTlsErrorText.clear();
  }
  try {
    TCustomSocksWSocket::Connect();
  } catch (...) {
    // If the connect throws with the socket closed, the phase is reset so that a later connect
    // without TLS is not taken for a TLS one.
    if (Tls && FState == wsClosed) FTlsPhase = TTlsPhase::None;
    throw;
  }
  // A connect that returned without failing but also without a connecting or connected socket
  // leaves no TLS pending either.
  if (FState != wsConnecting && FState != wsConnected && FTlsPhase == TTlsPhase::Pending)
    FTlsPhase = TTlsPhase::None;
}

void TCustomTlsWSocket::NotifySessionConnected(std::uint16_t Error) {
  // While the proxy exchange runs, the notice belongs to the SOCKS layer; the handshake starts on
  // a notice that comes once negotiation is over.
  if (FTlsPhase != TTlsPhase::Pending || SocksNegotiating()) {
    TCustomSocksWSocket::NotifySessionConnected(Error);
    return;
  }
  // A failed connect or a socket that is not a stream gets no TLS: the error is reported plainly
  // and queued data is dropped.
  if (Error != 0 || FType != SOCK_STREAM) {
    FTlsPhase = TTlsPhase::None;
    FPendingSend.clear();
    TCustomSocksWSocket::NotifySessionConnected(Error);
    return;
  }
  FViaStartTls = false;
  BeginHandshake();
}

void TCustomTlsWSocket::StartTls() {
  // Throws unless the socket is connected and no TLS phase or negotiation is running; the result
  // comes through OnTlsDone.
  if (FState != wsConnected || FHSocket == INVALID_SOCKET)
    throw ESocketException("StartTls: socket not connected");
  if (FTlsPhase != TTlsPhase::None || Negotiating()) throw ESocketException("StartTls: TLS already running");
  FViaStartTls = true;
  FTlsError = 0;
  FTlsErrorText.clear();
  BeginHandshake();
}

void TCustomTlsWSocket::NotifyTlsDone(std::uint16_t Error) {
  if (OnTlsDone) OnTlsDone(this, Error);
}

void TCustomTlsWSocket::BeginHandshake() {
  FTlsPhase = TTlsPhase::Handshake;
  FTlsActive = false;
  // Raising the serial makes stale any timeout or message posted for an earlier session. The host
  // checked is FTlsServerName or, when that is empty, the address string.
  ++FSerial;
  DropPlain();
  FFirstBytes.clear();
  FTransportEof = false;
  FPeerClosed = false;
  FClosePosted = false;
  FBroken = false;
  FTlsHost = FTlsServerName.empty() ? FAddrStr : FTlsServerName;
  const std::string Why = SetupSsl();
  if (!Why.empty()) {
    TlsFail(kTlsErrSetup, Why);
    return;
  }
  StartTimer();
  DriveHandshake();
}

void TCustomTlsWSocket::DriveHandshake() {
  // Called at the start and each time ciphertext arrives; each call advances the handshake as far
  // as the bytes received allow.
  tlsbinding::ERR_clear_error();
  const int R = tlsbinding::SSL_do_handshake(FSsl);
  const int E = R == 1 ? SSL_ERROR_NONE : tlsbinding::SSL_get_error(FSsl, R);
  FlushCipher();  // the next flight, or the alert that ends a failed handshake
  // FlushCipher's send can close the connection, and NotifySessionClosed then moves the phase to
  // Failed, so nothing more is done here.
  if (FTlsPhase != TTlsPhase::Handshake) return;  // the send found the connection gone
  if (R == 1) {
    HandshakeDone();
    return;
  }
  if (E == SSL_ERROR_WANT_READ || E == SSL_ERROR_WANT_WRITE) {
    // The engine wants more, but the stream has ended and no more will come. A first byte other
    // than 0x16 or 0x15 is read as plain text from the server.
    if (FTransportEof) {
      if (!FFirstBytes.empty() && FFirstBytes[0] != 0x16 && FFirstBytes[0] != 0x15)
        TlsFail(kTlsErrHandshake, "TLS: the server does not speak TLS (it sent \"" + Excerpt(FFirstBytes) + "\")");
      else
        TlsFail(kTlsErrClosed, "TLS: " + FTlsHost + " closed the connection during the handshake");
    }
    return;
  }
  std::string Text;
  const std::int32_t Code = DescribeFailure(E, Text);
  TlsFail(Code, Text);
}

std::int32_t TCustomTlsWSocket::DescribeFailure(int SslError, std::string& Text) {
  // A failed verification also makes the handshake fail, so it is checked first and gives the most
  // precise message. Expired and not-yet-valid certificates share one code.
  const long V = tlsbinding::SSL_get_verify_result(FSsl);
  if (V != X509_V_OK) {
    tlsbinding::ERR_clear_error();
    const std::string Why = tlsbinding::X509_verify_cert_error_string(V);
    switch (V) {
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_CERT_UNTRUSTED:
        Text = "TLS: certificate of " + FTlsHost + " is not trusted (" + Why + ")";
        return kTlsErrUnknownIssuer;
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        Text = "TLS: certificate is not for " + FTlsHost + " (" + Why + ")";
        return kTlsErrHostName;
      case X509_V_ERR_CERT_HAS_EXPIRED:
        Text = "TLS: certificate of " + FTlsHost + " has expired (" + Why + ")";
        return kTlsErrExpired;
      case X509_V_ERR_CERT_NOT_YET_VALID:
        Text = "TLS: certificate of " + FTlsHost + " is not valid yet (" + Why + ")";
        return kTlsErrExpired;
      default:
        Text = "TLS: certificate of " + FTlsHost + " failed verification (" + Why + ")";
        return kTlsErrVerify;
    }
  }
  // A plain-text server answers with its greeting, which is no TLS record
  // (those start with 0x16, a handshake, or 0x15, an alert).
  if (!FFirstBytes.empty() && FFirstBytes[0] != 0x16 && FFirstBytes[0] != 0x15) {
    tlsbinding::ERR_clear_error();
    Text = "TLS: the server does not speak TLS (it sent \"" + Excerpt(FFirstBytes) + "\")";
    return kTlsErrHandshake;
  }
  std::string Why = LibraryReason();
  // With an empty queue the text falls back to the SSL error number; for example SSL_ERROR_SSL
  // gives "error 1".
  if (Why.empty()) Why = SslError == SSL_ERROR_SYSCALL ? "connection error" : "error " + std::to_string(SslError);
  Text = "TLS: handshake with " + FTlsHost + " failed (" + Why + ")";
  return kTlsErrHandshake;
}

void TCustomTlsWSocket::HandshakeDone() {
  StopTimer();
  FTlsPhase = TTlsPhase::Active;
  FTlsActive = true;
  // Data sent during the handshake is encrypted before the connected notice, so it goes out ahead
  // of anything the handler sends.
  if (!FPendingSend.empty()) {
    std::string Queued;
    Queued.swap(FPendingSend);
    Encrypt(Queued.data(), static_cast<int>(Queued.size()));
  }
  // The handler may close or reconnect the socket. If the handle, serial, phase or state has
  // changed afterwards, this session is left alone.
  const TSocket H = FHSocket;
  const std::uint32_t Serial = FSerial;
  if (FViaStartTls)
    NotifyTlsDone(0);
  else
    TCustomSocksWSocket::NotifySessionConnected(0);
  if (FHSocket != H || FSerial != Serial || FTlsPhase != TTlsPhase::Active || FState != wsConnected) return;
  // Records that came with the last handshake flight: the socket will not
  // signal them again.
  OfferHeld();
}

void TCustomTlsWSocket::TlsFail(std::int32_t Code, const std::string& Text) {
  // Failed is set before the notice, so a Send from inside the handler is refused. The error is
  // reported the way a failed connect or StartTls is, and the socket is closed afterwards unless
  // the handler already closed or replaced it.
  FTlsPhase = TTlsPhase::Failed;
  FTlsActive = false;
  FTlsError = Code;
  FTlsErrorText = Text;
  FPendingSend.clear();  // never sent in the clear
  StopTimer();
  const TSocket H = FHSocket;
  if (FViaStartTls)
    NotifyTlsDone(static_cast<std::uint16_t>(Code));
  else
    TCustomSocksWSocket::NotifySessionConnected(static_cast<std::uint16_t>(Code));
  if (FHSocket == H && H != INVALID_SOCKET && FState != wsClosed) ShutAndClose(true, static_cast<std::uint16_t>(Code));
}

void TCustomTlsWSocket::StartTimer() {
  StopTimer();
  // A timeout of zero or less means the handshake has no time limit.
  if (FTlsHandshakeTimeout <= 0) return;
  FTimer = std::make_unique<QTimer>();
  FTimer->setSingleShot(true);
  const HWND Wnd = FWindowHandle;
  // The lambda holds the window handle and serial as values, not the socket, and HandleTlsMessage
  // drops an expiry whose serial no longer matches.
  const std::uint32_t Serial = FSerial;
  // The expiry goes through the socket's window, where its handling is guarded.
  QObject::connect(FTimer.get(), &QTimer::timeout, [Wnd, Serial] {
    GuardedCall([&] { PostMessage(Wnd, WM_TLS_TIMEOUT, Serial, 0); });
  });
  FTimer->start(FTlsHandshakeTimeout);
}

void TCustomTlsWSocket::StopTimer() {
  if (!FTimer) return;
  FTimer->stop();
  FTimer.reset();
}

// ---------------------------------------------------------------- messages

void TCustomTlsWSocket::HandleMessage(TMessage& Msg) {
  // The four TLS messages go to HandleTlsMessage, and an exception thrown there goes to
  // HandleEventException; all other messages go to the base.
  switch (Msg.Msg) {
    case WM_TLS_TIMEOUT:
    case WM_TLS_REDELIVER:
    case WM_TLS_PEER_CLOSED:
    case WM_TLS_BROKEN:
      try {
        HandleTlsMessage(Msg);
      } catch (const Exception& E) {
        HandleEventException(E);
      }
      return;
    default: TCustomSocksWSocket::HandleMessage(Msg); return;
  }
}

void TCustomTlsWSocket::HandleTlsMessage(const TMessage& Msg) {
  // WParam carries the serial the message was posted with; a different one, or a socket no longer
  // connected, means the message is stale.
  if (Msg.WParam != FSerial || FHSocket == INVALID_SOCKET || FState != wsConnected) return;
  switch (Msg.Msg) {
    case WM_TLS_TIMEOUT:
      if (FTlsPhase == TTlsPhase::Handshake)
        TlsFail(kTlsErrTimeout, "TLS: no handshake with " + FTlsHost + " within " +
                                    std::to_string(FTlsHandshakeTimeout) + " ms");
      break;
    case WM_TLS_REDELIVER:
      if (FTlsPhase == TTlsPhase::Active) OfferHeld();
      break;
    case WM_TLS_PEER_CLOSED:
      // The session is closed only once every byte decrypted before close_notify has been read.
      if (FTlsPhase == TTlsPhase::Active && HeldPlain() == 0) Close();
      break;
    case WM_TLS_BROKEN:
      if (FTlsPhase != TTlsPhase::Active) break;
      // Plaintext decrypted before the broken record is offered first; the session is then closed
      // at once with the protocol error.
      OfferHeld();
      if (FTlsPhase == TTlsPhase::Active && FState == wsConnected)
        ShutAndClose(false, static_cast<std::uint16_t>(kTlsErrProtocol));
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- receiving

void TCustomTlsWSocket::DropPlain() {
  FPlain.clear();
  FPlainOff = 0;
}

void TCustomTlsWSocket::ReadCipher() {
  if (!FSsl) return;
  BIO* In = tlsbinding::SSL_get_rbio(FSsl);
  char Buf[kCipherChunk];
  // Outside Active there is no limit. In Active, reading stops once held plaintext plus
  // undecrypted input reaches 1 MiB, and FCapped makes AfterOffer post a redelivery, since the
  // socket will not signal again.
  FCapped = false;
  while (!FTransportEof) {
    if (FTlsPhase == TTlsPhase::Active && HeldPlain() + tlsbinding::BIO_ctrl_pending(In) >= kHeldLimit) {
      FCapped = true;
      break;
    }
    // From the layer below: SOCKS leftovers first, then the socket.
    const int N = TCustomSocksWSocket::RecvChunk(Buf, kCipherChunk, 0);
    // A zero read is the end of the stream from below; the engine learns of it through
    // FTransportEof.
    if (N == 0) {
      FTransportEof = true;
      break;
    }
    if (N < 0) break;  // nothing more now, or an error the close will report
    // The first 64 bytes received are kept only to name a server that does not speak TLS.
    if (FFirstBytes.size() < 64)
      FFirstBytes.append(Buf, std::min<size_t>(static_cast<size_t>(N), 64 - FFirstBytes.size()));
    tlsbinding::BIO_write(In, Buf, N);
    if (N < kCipherChunk) break;
  }
}

void TCustomTlsWSocket::Decrypt() {
  if (FTlsPhase != TTlsPhase::Active || !FSsl || FBroken) return;
  // The read prefix is erased once it is all read or reaches 65536 bytes (4 × 16384), so a reader
  // taking small pieces does not leave FPlain growing.
  if (FPlainOff > 0 && (FPlainOff == FPlain.size() || FPlainOff >= kCipherChunk * 4)) {
    FPlain.erase(0, FPlainOff);
    FPlainOff = 0;
  }
  for (;;) {
    const size_t Old = FPlain.size();
    FPlain.resize(Old + kCipherChunk);
    tlsbinding::ERR_clear_error();
    // Each pass grows FPlain by a chunk, reads into it and shrinks it back to the bytes actually
    // read.
    const int N = tlsbinding::SSL_read(FSsl, FPlain.data() + Old, kCipherChunk);
    if (N > 0) {
      FPlain.resize(Old + static_cast<size_t>(N));
      continue;
    }
    FPlain.resize(Old);
    const int E = tlsbinding::SSL_get_error(FSsl, N);
    if (E == SSL_ERROR_WANT_READ || E == SSL_ERROR_WANT_WRITE) break;
    if (E == SSL_ERROR_ZERO_RETURN) {
      FPeerClosed = true;
      break;
    }
    // A stream that ends without close_notify counts as an end, not as broken data.
    if (E == SSL_ERROR_SYSCALL && FTransportEof) break;  // the stream ended without close_notify
    FBroken = true;
    FTlsError = kTlsErrProtocol;
    const std::string Why = LibraryReason();
    FTlsErrorText = "TLS: broken data from " + FTlsHost + " (" + (Why.empty() ? "protocol error" : Why) + ")";
    // The broken state is recorded now; the close happens later through the window, outside the
    // current call.
    PostMessage(FWindowHandle, WM_TLS_BROKEN, FSerial, 0);
    break;
  }
  FlushCipher();  // answers the engine owes the peer (key updates, alerts)
}

std::int32_t TCustomTlsWSocket::RcvdCount() {
  switch (FTlsPhase) {
    case TTlsPhase::Active:
      ReadCipher();
      Decrypt();
      // Reading and decrypting first lets the count include records that have arrived but not yet
      // been decrypted; it is clamped to fit the return type.
      return static_cast<std::int32_t>(std::min<size_t>(HeldPlain(), INT32_MAX));
    case TTlsPhase::Handshake:
    case TTlsPhase::Failed: return 0;
    default: return TCustomSocksWSocket::RcvdCount();
  }
}

int TCustomTlsWSocket::RecvChunk(void* Buffer, int Size, int Flags) {
  switch (FTlsPhase) {
    case TTlsPhase::Active: {
      // The engine is refilled only when nothing is held. For example, with 100 bytes held and
      // Size 30, the call returns 30 and FPlainOff becomes 30.
      if (HeldPlain() == 0) {
        ReadCipher();
        Decrypt();
      }
      const size_t Held = HeldPlain();
      if (Held > 0 && Size > 0) {
        const size_t N = std::min(Held, static_cast<size_t>(Size));
        std::memcpy(Buffer, FPlain.data() + FPlainOff, N);
        FPlainOff += N;
        if (FPlainOff == FPlain.size()) DropPlain();
        return static_cast<int>(N);
      }
      // End of stream is 0 with no error, and only once every held byte has been read.
      if (Held == 0 && (FPeerClosed || FTransportEof)) {
        wsbinding::WSASetLastError(0);
        return 0;
      }
      wsbinding::WSASetLastError(FBroken ? WSAECONNABORTED : WSAEWOULDBLOCK);
      return -1;
    }
    case TTlsPhase::Handshake:
    case TTlsPhase::Failed:
      // Handshake bytes are not the application's.
      wsbinding::WSASetLastError(WSAEWOULDBLOCK);
      return -1;
    default: return TCustomSocksWSocket::RecvChunk(Buffer, Size, Flags);
  }
}

bool TCustomTlsWSocket::NotifyDataAvailable(std::uint16_t Error) {
  switch (FTlsPhase) {
    case TTlsPhase::Handshake:
      ReadCipher();
      DriveHandshake();
      return true;
    case TTlsPhase::Failed: return true;
    case TTlsPhase::Active: break;
    default: return TCustomSocksWSocket::NotifyDataAvailable(Error);
  }
  ReadCipher();
  Decrypt();
  if (HeldPlain() == 0) {
    AfterOffer(false);
    return true;
  }
  // With no handler, the plaintext is dropped so that it does not pile up.
  if (!OnDataAvailable) {
    DropPlain();  // nobody reads it
    AfterOffer(false);
    return true;
  }
  const TSocket H = FHSocket;
  const std::uint32_t Serial = FSerial;
  bool Progress = false;
  // Each pass lets the layer below notify the reader. The loop ends when the reader takes nothing,
  // when the socket, serial or phase changes, or after one pass with wsoNoReceiveLoop.
  while (HeldPlain() > 0) {
    const size_t Before = HeldPlain();
    TCustomSocksWSocket::NotifyDataAvailable(Error);
    if (FHSocket != H || FSerial != Serial || FTlsPhase != TTlsPhase::Active) return true;
    if (HeldPlain() >= Before) break;
    Progress = true;
    if (HeldPlain() == 0) Decrypt();  // records still in the engine
    if (FComponentOptions & OptionBit(wsoNoReceiveLoop)) break;
  }
  AfterOffer(Progress);
  return true;
}

void TCustomTlsWSocket::OfferHeld() {
  // Used where the socket will not signal again, so the bytes held are offered from here.
  ReadCipher();
  Decrypt();
  const TSocket H = FHSocket;
  const std::uint32_t Serial = FSerial;
  bool Progress = false;
  while (HeldPlain() > 0 && FState == wsConnected) {
    const size_t Before = HeldPlain();
    NotifyDataAvailable(0);  // the whole chain: line mode takes its lines
    if (FHSocket != H || FSerial != Serial || FTlsPhase != TTlsPhase::Active) return;
    if (HeldPlain() >= Before) break;
    Progress = true;
  }
  AfterOffer(Progress);
}

// Held plaintext the reader took some of but not all, with one offer per
// notification, is offered again later; a close_notify with nothing left to
// read ends the session.
void TCustomTlsWSocket::AfterOffer(bool Progress) {
  if (FTlsPhase != TTlsPhase::Active || FState != wsConnected) return;
  if (HeldPlain() > 0) {
    // With one offer per notification, a reader that took some but not all of the bytes gets them
    // again through a posted redelivery.
    if (Progress && (FComponentOptions & OptionBit(wsoNoReceiveLoop)))
      PostMessage(FWindowHandle, WM_TLS_REDELIVER, FSerial, 0);
    return;
  }
  // The socket signals again only once it is read from.
  if (FCapped && !FTransportEof) {
    PostMessage(FWindowHandle, WM_TLS_REDELIVER, FSerial, 0);
    return;
  }
  if (FPeerClosed && !FClosePosted) {
    FClosePosted = true;
    PostMessage(FWindowHandle, WM_TLS_PEER_CLOSED, FSerial, 0);
  }
}

void TCustomTlsWSocket::NotifySessionClosed(std::uint16_t Error) {
  if (FTlsPhase == TTlsPhase::Handshake) {
    // The connection ended before the handshake could: the application hears
    // of the failed connect first.
    FTlsPhase = TTlsPhase::Failed;
    FTlsError = kTlsErrClosed;
    FTlsErrorText = "TLS: " + FTlsHost + " closed the connection during the handshake";
    FPendingSend.clear();
    StopTimer();
    if (FViaStartTls)
      NotifyTlsDone(static_cast<std::uint16_t>(kTlsErrClosed));
    else
      TCustomSocksWSocket::NotifySessionConnected(static_cast<std::uint16_t>(kTlsErrClosed));
  }
  // The close notice follows in every case, after the failed connect if the handshake was still
  // running.
  TCustomSocksWSocket::NotifySessionClosed(Error);
}

// ---------------------------------------------------------------- sending

void TCustomTlsWSocket::FlushCipher() {
  if (!FSsl) return;
  BIO* Out = tlsbinding::SSL_get_wbio(FSsl);
  size_t Pending;
  // The output BIO is drained completely; without a connection, the bytes are read and dropped so
  // that they do not stay in the BIO.
  while ((Pending = tlsbinding::BIO_ctrl_pending(Out)) > 0) {
    std::string Bytes(Pending, '\0');
    const int N = tlsbinding::BIO_read(Out, Bytes.data(), static_cast<int>(Pending));
    if (N <= 0) break;
    if (FState != wsConnected || FHSocket == INVALID_SOCKET) continue;  // nowhere to go: dropped
    TCustomSocksWSocket::Send(Bytes.data(), N);
    if (!FSsl) return;  // the send met a dead connection and closed it
  }
  // Keeps FAllSent false while plaintext waits in FPendingSend for the handshake to end.
  if (!FPendingSend.empty()) FAllSent = false;
}

int TCustomTlsWSocket::Encrypt(const void* Data, int Len) {
  tlsbinding::ERR_clear_error();
  // LibraryReason is called on failure only to clear the error queue; the connection is reported
  // as aborted. On success the whole Len counts as sent.
  const int N = tlsbinding::SSL_write(FSsl, Data, Len);  // a memory BIO takes all of it
  if (N <= 0) {
    FLastError = WSAECONNABORTED;
    LibraryReason();
    return -1;
  }
  FlushCipher();
  return Len;
}

int TCustomTlsWSocket::Send(const void* Data, int Len) {
  switch (FTlsPhase) {
    case TTlsPhase::Pending:
    case TTlsPhase::Handshake:
      // The SOCKS exchange sends its own requests as they are.
      if (SocksNegotiating() || FState != wsConnected) break;
      if (Len > 0 && Data) FPendingSend.append(static_cast<const char*>(Data), static_cast<size_t>(Len));
      FAllSent = FPendingSend.empty() && FAllSent;
      return std::max(Len, 0);
    case TTlsPhase::Failed:
      if (FState != wsConnected) break;
      // A failed session still connected refuses to send, so nothing goes out in the clear.
      FLastError = WSAENOTCONN;  // the session is closing: nothing goes out in the clear
      return -1;
    case TTlsPhase::Active:
      if (FState != wsConnected || Len <= 0 || !Data) break;
      return Encrypt(Data, Len);
    default: break;
  }
  return TCustomSocksWSocket::Send(Data, Len);
}

void TCustomTlsWSocket::NotifyDataSent(std::uint16_t Error) {
  // The handshake's own bytes are not the application's.
  if (FTlsPhase == TTlsPhase::Handshake || FTlsPhase == TTlsPhase::Failed) return;
  // Pending with the proxy done and the socket connected means the handshake is about to start, so
  // the notice is kept back.
  if (FTlsPhase == TTlsPhase::Pending && !SocksNegotiating() && FState == wsConnected) return;
  TCustomSocksWSocket::NotifyDataSent(Error);
}

// ---------------------------------------------------------------- closing

void TCustomTlsWSocket::SendCloseNotify() {
  // close_notify is sent at most once. Errors are cleared on both sides because the result of
  // SSL_shutdown is not used.
  if (!FSsl || (tlsbinding::SSL_get_shutdown(FSsl) & SSL_SENT_SHUTDOWN)) return;
  tlsbinding::ERR_clear_error();
  tlsbinding::SSL_shutdown(FSsl);
  tlsbinding::ERR_clear_error();
  FlushCipher();
}

void TCustomTlsWSocket::ShutAndClose(bool Graceful, std::uint16_t Error) {
  // close_notify goes out only on a graceful close of a finished handshake on a live socket.
  if (Graceful && FTlsPhase == TTlsPhase::Active && FState == wsConnected && FHSocket != INVALID_SOCKET)
    SendCloseNotify();
  TCustomSocksWSocket::ShutAndClose(Graceful, Error);
}
