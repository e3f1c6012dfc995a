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
#include <string>

#include "net/SocksWSocket.h"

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

class TCustomTlsWSocket : public TCustomSocksWSocket {
 public:
  explicit TCustomTlsWSocket(TComponent* AOwner);
  ~TCustomTlsWSocket() override;

  // Begins the handshake on a connected plain-text session; OnTlsDone tells
  // the outcome. Raises when the socket is not connected or TLS already runs.
  virtual void StartTls();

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
  bool FTlsEnabled = false;
  std::string FTlsServerName;
  std::string FTlsCaFile;
  std::int32_t FTlsHandshakeTimeout = 30000;
  bool FTlsActive = false;
  std::int32_t FTlsError = 0;
  std::string FTlsErrorText;
};
