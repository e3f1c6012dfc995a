#pragma once
// TLS layer of the socket chain, between the SOCKS layer and line mode. With
// TlsEnabled the handshake runs as soon as the (possibly proxied) connection
// stands, and OnSessionConnected reports its outcome; StartTls begins one on a
// session already running in plain text (STARTTLS) and OnTlsDone reports it.
// The layers above see plain text only. Off by default: then the layer is
// transparent and the socket behaves as one without it.
//
// Verification is always on: the system's trusted authorities plus TlsCaFile,
// and the certificate must name TlsServerName (Addr when that is empty).

#include <cstdint>
#include <memory>
#include <string>

#include "net/SocksWSocket.h"

struct ssl_st;
struct ssl_ctx_st;
class QTimer;

// Failure codes, passed as the Error of OnSessionConnected (TlsEnabled) or
// OnTlsDone (StartTls); TlsErrorText says why in words.
constexpr std::int32_t kTlsErrHandshake = 20101;     // the peer does not speak TLS or broke the handshake
constexpr std::int32_t kTlsErrUnknownIssuer = 20102; // no trusted authority issued the certificate
constexpr std::int32_t kTlsErrHostName = 20103;      // the certificate names another host
constexpr std::int32_t kTlsErrExpired = 20104;       // the certificate has expired or is not yet valid
constexpr std::int32_t kTlsErrVerify = 20105;        // any other certificate failure
constexpr std::int32_t kTlsErrTimeout = 20106;       // no handshake within TlsHandshakeTimeout
constexpr std::int32_t kTlsErrClosed = 20107;        // the peer closed in the middle of the handshake
constexpr std::int32_t kTlsErrSetup = 20108;         // unreadable CA file, library failure
constexpr std::int32_t kTlsErrProtocol = 20109;      // a broken record after the handshake

constexpr bool IsTlsError(std::int32_t Code) { return Code >= kTlsErrHandshake && Code <= kTlsErrProtocol; }

// The layer's own messages; WParam carries the handshake they belong to.
constexpr unsigned WM_TLS_TIMEOUT = WM_USER + 30;
constexpr unsigned WM_TLS_REDELIVER = WM_USER + 31;
constexpr unsigned WM_TLS_PEER_CLOSED = WM_USER + 32;
constexpr unsigned WM_TLS_BROKEN = WM_USER + 33;

// Pending: the connection being made will run a handshake once it (and the
// SOCKS exchange) stands.
enum class TTlsPhase { None, Pending, Handshake, Active, Failed };

class TCustomTlsWSocket : public TCustomSocksWSocket {
 public:
  explicit TCustomTlsWSocket(TComponent* AOwner);
  ~TCustomTlsWSocket() override;

  // ---- overridden operations ----
  void HandleMessage(TMessage& Msg) override;
  void ResetDefaults() override;
  void ShutAndClose(bool Graceful, std::uint16_t Error) override;
  std::int32_t RcvdCount() override;
  bool NotifyDataAvailable(std::uint16_t Error) override;
  void NotifySessionConnected(std::uint16_t Error) override;
  void NotifySessionClosed(std::uint16_t Error) override;
  void NotifyDataSent(std::uint16_t Error) override;
  int RecvChunk(void* Buffer, int Size, int Flags) override;
  void Connect() override;
  int Send(const void* Data, int Len) override;

  // ---- virtual operations added, in slot order ----
  // Begins the handshake on a connected plain-text session; OnTlsDone tells
  // the outcome (a failure that shows before any byte is exchanged, such as
  // an unreadable CA file, is told before StartTls returns). A failed
  // handshake closes the session. Raises when the socket is not connected or
  // TLS already runs.
  virtual void StartTls();
  virtual void NotifyTlsDone(std::uint16_t Error);

  // ---- properties ----
  bool TlsEnabled() const { return FTlsEnabled; }
  void SetTlsEnabled(bool Value) { FTlsEnabled = Value; }
  const std::string& TlsServerName() const { return FTlsServerName; }
  void SetTlsServerName(const std::string& Value) { FTlsServerName = Value; }
  const std::string& TlsCaFile() const { return FTlsCaFile; }
  void SetTlsCaFile(const std::string& Value) { FTlsCaFile = Value; }
  // Milliseconds; 0 waits without limit.
  std::int32_t TlsHandshakeTimeout() const { return FTlsHandshakeTimeout; }
  void SetTlsHandshakeTimeout(std::int32_t Value) { FTlsHandshakeTimeout = Value; }
  // True once a handshake succeeded, until the session ends.
  bool TlsActive() const { return FTlsActive; }
  std::int32_t TlsError() const { return FTlsError; }
  const std::string& TlsErrorText() const { return FTlsErrorText; }

  // ---- events ----
  TSessionConnected OnTlsDone;

 protected:
  bool TlsNegotiating() const { return FTlsPhase == TTlsPhase::Handshake; }
  // A protocol exchange below the application runs: received bytes are not its.
  bool Negotiating() const { return SocksNegotiating() || TlsNegotiating(); }

  bool FTlsEnabled = false;
  std::string FTlsServerName;
  std::string FTlsCaFile;
  std::int32_t FTlsHandshakeTimeout = 30000;
  bool FTlsActive = false;
  std::int32_t FTlsError = 0;
  std::string FTlsErrorText;

 private:
  void BeginHandshake();
  std::string SetupSsl();
  void FreeSsl();
  void DriveHandshake();
  void HandshakeDone();
  void TlsFail(std::int32_t Code, const std::string& Text);
  std::int32_t DescribeFailure(int SslError, std::string& Text);
  void StartTimer();
  void StopTimer();
  void HandleTlsMessage(const TMessage& Msg);
  // Moves ciphertext waiting below into the engine; Decrypt turns what the
  // engine holds into plaintext, once the handshake is done.
  void ReadCipher();
  void Decrypt();
  // Hands what the engine wrote to the socket's send queue.
  void FlushCipher();
  int Encrypt(const void* Data, int Len);
  void SendCloseNotify();
  size_t HeldPlain() const { return FPlain.size() - FPlainOff; }
  void DropPlain();
  // Offers held plaintext while the reader takes some.
  void OfferHeld();
  void AfterOffer(bool Progress);

  TTlsPhase FTlsPhase = TTlsPhase::None;
  bool FViaStartTls = false;
  std::string FTlsHost;          // the name checked, for the texts
  ssl_ctx_st* FCtx = nullptr;
  ssl_st* FSsl = nullptr;
  std::string FPlain;            // decrypted, from FPlainOff on not read yet
  size_t FPlainOff = 0;
  std::string FPendingSend;      // sent by the application before the handshake ended
  std::string FFirstBytes;       // the first bytes the peer sent, to tell a plain-text server
  bool FTransportEof = false;
  bool FPeerClosed = false;      // close_notify received
  bool FClosePosted = false;
  bool FBroken = false;
  bool FCapped = false;          // reading stopped with ciphertext left in the socket
  std::uint32_t FSerial = 0;     // counts handshakes: messages of an earlier one are dropped
  std::unique_ptr<QTimer> FTimer;
};
