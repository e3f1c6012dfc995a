#pragma once
// SOCKS proxy negotiation layer of the socket chain: with SocksServer set,
// Connect reaches the proxy, the layer runs the SOCKS 4, 4A or 5 exchange on
// its own and only then reports the connection; afterwards the socket acts as
// a direct one. With SocksServer empty the layer is transparent.

#include <cstdint>
#include <string>

#include "net/CustomWSocket.h"
#include "net/SocksRequest.h"

enum TSocksAuthentication { socksNoAuthentication, socksAuthenticateUsercode };
enum TSocksAuthState { socksAuthBegin, socksAuthAccepted, socksAuthRejected, socksAuthSkipped };
// Which reply the negotiation waits for; None when it is not running.
enum class TSocksPhase { None, MethodSelection, Authentication, ConnectRequest };

using TSocksErrorEvent = TEvent<TObject*, std::int32_t /*Error*/, const std::string& /*Msg*/>;
using TSocksAuthStateEvent = TEvent<TObject*, TSocksAuthState /*AuthState*/>;

// Negotiation failure codes, passed as the Error of the events.
constexpr std::int32_t kSocksErrLogic = 20001;
constexpr std::int32_t kSocksErrVersion = 20002;
constexpr std::int32_t kSocksErrMethod = 20003;
constexpr std::int32_t kSocksErrGeneralFailure = 20004;
constexpr std::int32_t kSocksErrNotAllowed = 20005;
constexpr std::int32_t kSocksErrNetUnreachable = 20006;
constexpr std::int32_t kSocksErrHostUnreachable = 20007;
constexpr std::int32_t kSocksErrConnRefused = 20008;
constexpr std::int32_t kSocksErrTtlExpired = 20009;
constexpr std::int32_t kSocksErrCmdNotSupported = 20010;
constexpr std::int32_t kSocksErrAddrNotSupported = 20011;
constexpr std::int32_t kSocksErrUnassigned = 20012;
constexpr std::int32_t kSocksErrInternal = 20013;
constexpr std::int32_t kSocksErrAuthFailed = 20015;
constexpr std::int32_t kSocksErrRejected = 20016;
constexpr std::int32_t kSocksErrResolve = 20017;

class TCustomSocksWSocket : public TCustomWSocket {
 public:
  explicit TCustomSocksWSocket(TComponent* AOwner);

  // ---- overridden operations ----
  void ResetDefaults() override;
  std::int32_t RcvdCount() override;
  bool NotifyDataAvailable(std::uint16_t Error) override;
  void NotifySessionConnected(std::uint16_t Error) override;
  void NotifySessionClosed(std::uint16_t Error) override;
  int RecvChunk(void* Buffer, int Size, int Flags) override;
  void Connect() override;
  void Listen() override;

  // ---- virtual operations added, in slot order ----
  virtual void NotifySocksConnected(std::uint16_t Error);
  virtual void SetSocksPort(const std::string& Value);
  virtual void SetSocksServer(const std::string& Value);
  virtual void NotifySocksError(std::int32_t Error, const std::string& Msg);

  // ---- properties ----
  const std::string& SocksServer() const { return FSocksServer; }
  const std::string& SocksPort() const { return FSocksPort; }
  const std::string& SocksLevel() const { return FSocksLevel; }
  void SetSocksLevel(const std::string& Value);
  const std::string& SocksUsercode() const { return FSocksUsercode; }
  void SetSocksUsercode(const std::string& Value) { FSocksUsercode = Value; }
  const std::string& SocksPassword() const { return FSocksPassword; }
  void SetSocksPassword(const std::string& Value) { FSocksPassword = Value; }
  TSocksAuthentication SocksAuthentication() const { return FSocksAuthentication; }
  void SetSocksAuthentication(TSocksAuthentication Value) { FSocksAuthentication = Value; }
  // Where a version 5 proxy bound its side of the connection.
  const std::string& SocksBoundAddr() const { return FBoundAddr; }
  const std::string& SocksBoundPort() const { return FBoundPort; }

  // ---- events ----
  TSessionConnected OnSocksConnected;
  TSocksErrorEvent OnSocksError;
  TSocksAuthStateEvent OnSocksAuthState;

  // The largest reply a version 5 proxy may send (a 255-byte bound name).
  static constexpr int kReplyBufSize = 263;
  // Requests are built in buffers of this size and never beyond.
  static constexpr int kRequestBufSize = 128;

 protected:
  bool SocksNegotiating() const { return FSocksPhase != TSocksPhase::None; }

 private:
  void NotifySocksAuthState(TSocksAuthState AuthState);
  void SocksFailure(std::int32_t Code, const std::string& Msg);
  // Why the current settings do not fit a request buffer; empty when they do.
  std::string RequestTooLong(bool WithAuth) const;
  int ReadReply(int Want);
  void SendSocksRequest(const std::string& Req);
  void StartAuthentication();
  void SendConnectRequest();
  void HandleMethodReply();
  void HandleAuthReply();
  void HandleConnect4Reply();
  void HandleConnect5Reply();
  void SocksGranted();

  TSocksPhase FSocksPhase = TSocksPhase::None;
  std::string FSocksServer;
  std::string FSocksLevel = "5";
  TSocksVersion FSocksVersion = TSocksVersion::V5;  // FSocksLevel, resolved
  std::string FSocksPort;
  bool FSocksPortAssigned = false;
  bool FSocksServerAssigned = false;
  std::string FSocksUsercode;
  std::string FSocksPassword;
  TSocksAuthentication FSocksAuthentication = socksNoAuthentication;
  bool FOfferedUserPassword = false;
  std::string FBoundAddr;
  std::string FBoundPort;
  std::uint16_t FTargetPort = 0;
  unsigned char FRcvBuf[kReplyBufSize] = {};
  std::int32_t FRcvCnt = 0;
  std::int32_t FLeftoverCount = 0;
  std::int32_t FLeftoverPos = 0;
};
