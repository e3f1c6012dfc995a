#pragma once
// Line mode and the synchronous wait layer of the socket chain. In line mode
// received bytes are collected and handed to OnDataAvailable one complete
// line (terminator included) at a time, with optional echo, simple line
// editing (backspace, tab) and a limit on unterminated lines.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/TlsWSocket.h"

using TLineLimitEvent = TEvent<TObject*, std::int32_t /*RcvdLength*/, bool& /*ClearData*/>;

// Re-offers held bytes after LineMode was switched.
constexpr unsigned WM_SOCKET_REDELIVER = WM_USER + 20;

class TCustomLineWSocket : public TCustomTlsWSocket {
 public:
  explicit TCustomLineWSocket(TComponent* AOwner);
  ~TCustomLineWSocket() override;

  // ---- overridden operations ----
  void HandleMessage(TMessage& Msg) override;
  std::int32_t RcvdCount() override;
  bool NotifyDataAvailable(std::uint16_t Error) override;
  void NotifySessionClosed(std::uint16_t Error) override;
  int RecvChunk(void* Buffer, int Size, int Flags) override;

  // ---- virtual operations added, in slot order ----
  virtual void NotifyLineLimitExceeded(std::int32_t Count, bool& ClearData);
  virtual void SetLineMode(bool Value);
  virtual void ApplyLineEditing(std::int32_t& Len);

  // ---- properties ----
  const std::string& LineEnd() const { return FLineEnd; }
  void SetLineEnd(const std::string& Value) { FLineEnd = Value; }
  bool LineMode() const { return FLineMode; }
  std::int32_t LineLimit() const { return FLineLimit; }
  void SetLineLimit(std::int32_t Value) { FLineLimit = Value; }
  bool LineEcho() const { return FLineEcho; }
  void SetLineEcho(bool Value) { FLineEcho = Value; }
  bool LineEdit() const { return FLineEdit; }
  void SetLineEdit(bool Value) { FLineEdit = Value; }
  // Bytes held in the receive buffer (diagnostics and tests).
  std::int32_t HeldCount() const { return FRcvdCnt; }

  TLineLimitEvent OnLineLimitExceeded;

 protected:
  std::int32_t FTimeout = 0;     // milliseconds, 0: none
  std::uint32_t FStopTime = 0;   // tick count

 private:
  void GrowBuffer(std::int32_t Needed);
  void FreeBuffer();
  // Takes N bytes off the front of the held bytes.
  void ConsumeFront(std::int32_t N);
  // Moves the held bytes to the start of the buffer.
  void Compact();
  // Offers the complete lines held, scanning from Start; false when the
  // application switched LineMode off in the middle.
  bool DeliverLines(std::int32_t Start);
  // Fires OnDataAvailable until the offered line is read; drops it without a handler.
  void OfferLine();
  void Redeliver();

  std::vector<char> FRcvBuf;     // held bytes from FRcvOff on, then one zero byte
  std::int32_t FRcvOff = 0;
  std::int32_t FRcvdCnt = 0;
  std::string FLineEnd = "\r\n";
  bool FLineMode = false;
  std::int32_t FLineLength = 0;
  std::int32_t FLineLimit = 65536;
  bool FLineClearData = false;
  bool FLineEcho = false;
  bool FLineEdit = false;
  bool FRescan = false;          // held bytes may hold a terminator before the usual scan start
};

class TCustomSyncWSocket : public TCustomLineWSocket {
 public:
  using TCustomLineWSocket::TCustomLineWSocket;

  // ---- virtual operations added, in slot order ----
  virtual int RunAndWait(const std::function<void()>& Action, bool& Done);
  virtual int WaitForFlag(bool& Done);

  // Wait limit in milliseconds; 0 waits without limit.
  std::int32_t Timeout() const { return FTimeout; }
  void SetTimeout(std::int32_t Value) { FTimeout = Value; }
};

// The result of a wait that ended without its flag.
constexpr int kWaitTimedOut = 12001;
