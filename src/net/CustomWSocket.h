/*
 * Declares the root socket component: its state, send, linger and option types, the event
 * signatures, the private window message numbers, and one class whose virtual operations each
 * later layer overrides and then calls down to. Address, port and protocol are kept as text, each
 * beside Assigned and Resolved flags. The resolved numbers land in the one Fsin record, so
 * clearing a Resolved flag makes the next connect resolve again. Layers above read through
 * RecvChunk and RcvdCount, deliver through the Notify methods, and receive what is posted to
 * FWindowHandle in HandleMessage.
 */
#pragma once
// The event-driven socket: every operation is non-blocking, and readiness
// notifications posted to the socket's own hidden window become events on
// the thread that created it. The root of the socket class chain:
// TCustomWSocket -> TCustomSocksWSocket -> TCustomTlsWSocket -> TCustomLineWSocket ->
// TCustomSyncWSocket -> TWSocket.

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/WSockBuf.h"
#include "net/WSocketBinding.h"
#include "platform/Component.h"
#include "platform/Messages.h"

enum TSocketState {
  wsInvalidState, wsOpened, wsBound, wsConnecting, wsConnected, wsAccepting, wsListening, wsClosed
};
enum TSocketSendFlags { wsSendNormal, wsSendUrgent };
enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };
enum TWSocketOption { wsoNoReceiveLoop };
using TWSocketOptions = std::uint32_t;  // set of TWSocketOption bits
// Maps each option to one bit of the 32-bit set: wsoNoReceiveLoop, value 0, gives 1u << 0 = 1, so
// it is tested as ComponentOptions() & OptionBit(wsoNoReceiveLoop). Options must stay below 32 for
// the shift to fit.
constexpr TWSocketOptions OptionBit(TWSocketOption O) { return 1u << O; }

using TDataAvailable = TEvent<TObject*, std::uint16_t>;
using TDataSent = TEvent<TObject*, std::uint16_t>;
using TSessionClosed = TEvent<TObject*, std::uint16_t>;
using TSessionAvailable = TEvent<TObject*, std::uint16_t>;
using TSessionConnected = TEvent<TObject*, std::uint16_t>;
using TDnsLookupDone = TEvent<TObject*, std::uint16_t>;
using TSendData = TEvent<TObject*, std::int32_t /*BytesSent*/>;
using TChangeState = TEvent<TObject*, TSocketState /*Old*/, TSocketState /*New*/>;
using TBgExceptionEvent = TEvent<TObject*, const Exception& /*E*/, bool& /*CanClose*/>;

// These private numbers count up from WM_USER + 1. The line layer posts WM_USER + 20 to the same
// window for re-delivery, so new numbers here must not reach it.
constexpr unsigned WM_SOCKET_EVENT = WM_USER + 1;
constexpr unsigned WM_HOST_LOOKUP_DONE = WM_USER + 2;
constexpr unsigned WM_ADDR_LOOKUP_DONE = WM_USER + 3;
constexpr unsigned WM_SOCKET_CLOSE_LATER = WM_USER + 4;
constexpr unsigned WM_SOCKET_DESTROY_LATER = WM_USER + 5;
constexpr unsigned WM_SOCKET_TEST_EXCEPTION = WM_USER + 6;

class TCustomWSocket : public TComponent {
 public:
  explicit TCustomWSocket(TComponent* AOwner);
  ~TCustomWSocket() override;

  // ---- virtual operations, in slot order ----
  virtual void HandleMessage(TMessage& Msg);
  virtual void ResetDefaults();
  virtual void ShutAndClose(bool Graceful, std::uint16_t Error);
  virtual void SetPort(const std::string& Value);
  virtual void SetProto(const std::string& Value);
  // Each layer that holds bytes overrides RcvdCount and RecvChunk to answer from its own held
  // bytes first, calling its base only when it holds none. A layer that must read beneath the ones
  // above it calls the base version by name.
  virtual std::int32_t RcvdCount();
  virtual void BindLocal();
  virtual int SendChunk(const void* Data, int Len);
  virtual void ReportErrorFmt(const char* Fmt, ...);
  virtual void ReportError(const std::string& Msg);
  virtual void HandleEventException(const Exception& E);
  // Returns bool; the SOCKS and line overrides return true on every path they handle themselves,
  // after consuming or holding the bytes.
  virtual bool NotifyDataAvailable(std::uint16_t Error);
  virtual void NotifySessionAvailable(std::uint16_t Error);
  virtual void NotifySessionConnected(std::uint16_t Error);
  virtual void NotifySessionClosed(std::uint16_t Error);
  virtual void NotifyDataSent(std::uint16_t Error);
  virtual void NotifyChangeState(TSocketState OldState, TSocketState NewState);
  virtual void NotifyLookupDone(std::uint16_t Error);
  virtual void NotifyError();
  virtual int RecvChunk(void* Buffer, int Size, int Flags);
  virtual int RecvChunkFrom(void* Buffer, int Size, int Flags, sockaddr* From, int* FromLen);
  virtual void Connect();
  virtual void Close();
  virtual void PostClose();
  virtual void PostDestroy();
  virtual void Abort();
  virtual void Flush();
  virtual void DrainUntilClosed();
  virtual void Listen();
  virtual TSocket Accept();
  virtual int Receive(void* Buffer, int Size);
  virtual std::string ReceiveText();
  virtual int ReceiveDatagram(void* Buffer, int Size, sockaddr* From, int* FromLen);
  virtual int Send(const void* Data, int Len);
  virtual int SendDatagram(const sockaddr* Dest, int DestLen, const void* Data, int Len);
  virtual int SendText(const std::string& Str);
  virtual void LookupHost(const std::string& Host);
  virtual void ReverseDnsLookup(const std::string& Address);
  virtual void CancelLookup();
  virtual std::string PeerAddr();
  virtual std::string PeerPort();
  virtual int QueryPeerName(sockaddr* Name, int* NameLen);
  virtual std::string LocalPortText();
  virtual std::string LocalAddrText();
  virtual bool TimeValueIsSet(const timeval& T);
  virtual void TimeValueClear(timeval& T);
  virtual bool TimeValueEqual(const timeval& A, const timeval& B, bool Equal);
  virtual int QuerySockName(sockaddr* Name, int* NameLen);
  virtual void Dup(TSocket NewHandle);
  virtual void Shutdown(int How);
  virtual int Pause();
  virtual int Resume();
  virtual void PumpMessages();

  void PumpOwnMessages();

  // ---- properties ----
  const std::string& Addr() const { return FAddrStr; }
  void SetAddr(const std::string& Value);
  const std::string& Port() const { return FPortStr; }
  const std::string& Proto() const { return FProtoStr; }
  const std::string& LocalAddr() const { return FLocalAddr; }
  void SetLocalAddr(const std::string& Value);
  const std::string& LocalPort() const { return FLocalPortStr; }
  void SetLocalPort(const std::string& Value);
  const std::string& DnsResult() const { return FDnsResult; }
  const std::vector<std::string>& DnsResultList() const { return FDnsResultList; }
  TSocketState State() const { return FState; }
  std::int32_t ReadCount() const { return FReadCount; }
  std::int32_t LastError() const { return FLastError; }
  bool MultiThreaded() const { return FMultiThreaded; }
  void SetMultiThreaded(bool V) { FMultiThreaded = V; }
  TWSocketOptions ComponentOptions() const { return FComponentOptions; }
  void SetComponentOptions(TWSocketOptions V) { FComponentOptions = V; }
  std::int32_t FlushTimeout() const { return FFlushTimeout; }
  void SetFlushTimeout(std::int32_t V) { FFlushTimeout = V; }
  TSocketSendFlags SendFlags();
  void SetSendFlags(TSocketSendFlags Value);
  TSocketLingerOnOff LingerOnOff() const { return FLingerOnOff; }
  void SetLingerOnOff(TSocketLingerOnOff V) { FLingerOnOff = V; }
  std::int32_t LingerTimeout() const { return FLingerTimeout; }
  void SetLingerTimeout(std::int32_t V) { FLingerTimeout = V; }
  TSocket HSocket() const { return FHSocket; }
  HWND Handle() const { return FWindowHandle; }
  bool QuitSeen() const { return FQuitSeen; }
  bool AllSent() const { return FAllSent; }
  // Queued block sizes, oldest first (for diagnostics and tests).
  std::vector<std::int32_t> QueuedBlockSizes() const;

  // ---- events ----
  TDataAvailable OnDataAvailable;
  TDataSent OnDataSent;
  TSendData OnSendData;
  TSessionClosed OnSessionClosed;
  TSessionAvailable OnSessionAvailable;
  TSessionConnected OnSessionConnected;
  TChangeState OnChangeState;
  TDnsLookupDone OnDnsLookupDone;
  TNotifyEvent OnError;
  TBgExceptionEvent OnBgException;
  TNotifyEvent OnLineTooLong;  // never fired

 protected:
  void ChangeState(TSocketState NewState);
  void ReportSocketError(const std::string& Where);
  void TryToSend();
  int SendQueued(int& Offered);
  bool QueueIsEmpty() const;
  void AssignText(const std::string& Value, std::string& Text, bool& Assigned, bool& Resolved,
                  const char* Name);
  bool HandleSendError();
  void DeleteBufferedData();
  void PutDataInSendBuffer(const void* Data, int Len);
  void SetLingerOption();
  void ReceiveLoop(std::uint16_t Error);
  void HandleSocketEvent(TMessage& Msg);
  void HandleLookupReply(TMessage& Msg, bool Reverse);
  void ProcessLookupReply(const TMessage& Msg, bool Reverse);
  void ForgetPendingLookup();
  void LookupStarted(std::uintptr_t Handle, const std::string& Name, bool Reverse);
  bool ResolveForConnect(const char* Label, bool WithLocalPort);

  // Instance state.
  std::string FDnsResult;
  std::vector<std::string> FDnsResultList;
  TSocket FASocket = INVALID_SOCKET;
  TSendQueue FSendQueue{1514};
  int FSendFlags = 0;
  // Holds the last WSAGetLastError value; the line layer stores it here when a read beneath it
  // fails.
  std::int32_t FLastError = 0;
  // Target of PostMessage for messages the socket posts to itself, such as the line layer's
  // re-delivery request.
  HWND FWindowHandle = 0;
  winsock::THostEnt FDnsReply;
  std::uintptr_t FDnsLookupHandle = 0;
  bool FDnsLookupEarly = false;
  TMessage FDnsLookupEarlyMsg;
  // INVALID_SOCKET means no socket is open. The SOCKS Connect treats a valid handle outside
  // wsClosed as a socket in use, and a handle still invalid after connecting as a connect that
  // never started.
  TSocket FHSocket = INVALID_SOCKET;
  // Always the target host, also when a SOCKS proxy is set. Version 5 and 4A send it to the proxy
  // as a name, and version 4 resolves it itself when building its request.
  std::string FAddrStr;
  // True once Fsin.sin_addr holds a resolved address. The SOCKS setters clear it so the next
  // Connect resolves the proxy again instead of reusing the target's address.
  bool FAddrResolved = false;
  int FAddrFormat = AF_INET;
  bool FAddrAssigned = false;
  int FProto = IPPROTO_TCP;
  bool FProtoAssigned = true;
  bool FProtoResolved = false;
  bool FLocalPortResolved = false;
  // Defaults to "tcp" with FProtoAssigned true. The SOCKS layer compares a lowercased copy with
  // "tcp" and refuses any other protocol through a proxy.
  std::string FProtoStr = "tcp";
  std::string FPortStr;
  bool FPortAssigned = false;
  // Plays the same role for Fsin.sin_port, which the SOCKS layer fills in network order through
  // htons.
  bool FPortResolved = false;
  std::uint16_t FPortNum = 0;
  std::string FLocalPortStr = "0";
  std::uint16_t FLocalPortNum = 0;
  std::string FLocalAddr = "0.0.0.0";
  int FType = SOCK_STREAM;
  TSocketLingerOnOff FLingerOnOff = wsLingerOn;
  std::int32_t FLingerTimeout = 0;
  bool FAllSent = true;
  std::int32_t FReadCount = 0;
  bool FPaused = false;
  bool FCloseInvoked = false;
  std::int32_t FFlushTimeout = 60;
  bool FMultiThreaded = false;
  TWSocketOptions FComponentOptions = 0;
  // Starts at wsClosed, not wsInvalidState, so a fresh socket passes the SOCKS setters' check that
  // only a closed socket may be reconfigured.
  TSocketState FState = wsClosed;
  // Once set, the synchronous layer's wait stops and returns kWaitTimedOut.
  bool FQuitSeen = false;
  long FSelectEvent = 0;
  // One address record shared by target and proxy. With a proxy set, Connect fills it with the
  // proxy's address and port, and the target's port is kept apart by the SOCKS layer.
  sockaddr_in Fsin{};
};
