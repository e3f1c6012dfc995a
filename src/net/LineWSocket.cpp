#include "net/LineWSocket.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

std::uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

TCustomLineWSocket::TCustomLineWSocket(TComponent* AOwner) : TCustomTlsWSocket(AOwner) {}

TCustomLineWSocket::~TCustomLineWSocket() { FreeBuffer(); }

// ---------------------------------------------------------------- buffer

void TCustomLineWSocket::GrowBuffer(std::int32_t Needed) {
  if (static_cast<std::int32_t>(FRcvBuf.size()) < Needed) FRcvBuf.resize(static_cast<size_t>(Needed));
}

void TCustomLineWSocket::FreeBuffer() {
  std::vector<char>().swap(FRcvBuf);
  FRcvOff = 0;
  FRcvdCnt = 0;
  FLineLength = 0;
  FRescan = false;
}

void TCustomLineWSocket::ConsumeFront(std::int32_t N) {
  // Only the start moves here; the bytes move once per read, in Compact, so
  // that handing out many short lines of one large read stays linear.
  N = std::clamp(N, 0, FRcvdCnt);
  FRcvOff += N;
  FRcvdCnt -= N;
  if (FRcvdCnt == 0 && !FRcvBuf.empty()) {
    FRcvOff = 0;
    FRcvBuf[0] = '\0';
  }
}

void TCustomLineWSocket::Compact() {
  if (FRcvOff == 0) return;
  // The move takes the terminating zero byte along.
  std::memmove(FRcvBuf.data(), FRcvBuf.data() + FRcvOff, static_cast<size_t>(FRcvdCnt + 1));
  FRcvOff = 0;
}

// ---------------------------------------------------------------- properties

void TCustomLineWSocket::SetLineMode(bool Value) {
  if (Value == FLineMode) return;
  FLineMode = Value;
  if (FRcvdCnt > 0 || FLineLength > 0) PostMessage(FWindowHandle, WM_SOCKET_REDELIVER, 0, 0);
}

std::int32_t TCustomLineWSocket::RcvdCount() {
  if (FLineMode) return FLineLength;
  // Held bytes are read before the socket's, so they are what is readable now.
  if (FRcvdCnt > 0) return FRcvdCnt;
  return TCustomTlsWSocket::RcvdCount();
}

int TCustomLineWSocket::RecvChunk(void* Buffer, int Size, int Flags) {
  if (Size > 0 && FLineMode && FLineLength > 0) {
    const std::int32_t N = std::min(Size, FLineLength);
    std::memcpy(Buffer, FRcvBuf.data() + FRcvOff, static_cast<size_t>(N));
    ConsumeFront(N);
    FLineLength -= N;
    return N;
  }
  if (Size > 0 && !FLineMode && FRcvdCnt > 0) {
    const std::int32_t N = std::min(Size, FRcvdCnt);
    std::memcpy(Buffer, FRcvBuf.data() + FRcvOff, static_cast<size_t>(N));
    ConsumeFront(N);
    FLineLength = std::max(0, FLineLength - N);
    return N;
  }
  return TCustomTlsWSocket::RecvChunk(Buffer, Size, Flags);
}

// ---------------------------------------------------------------- line assembly

void TCustomLineWSocket::NotifyLineLimitExceeded(std::int32_t Count, bool& ClearData) {
  if (OnLineLimitExceeded) OnLineLimitExceeded(this, Count, ClearData);
}

bool TCustomLineWSocket::NotifyDataAvailable(std::uint16_t Error) {
  if (!FLineMode || FLineEnd.empty() || Negotiating())
    return TCustomTlsWSocket::NotifyDataAvailable(Error);

  std::int32_t N = TCustomTlsWSocket::RcvdCount();
  if (N < 0) return true;
  if (N == 0) N = 255;
  Compact();
  GrowBuffer(FRcvdCnt + N + 1);
  // Read below the line layer: these bytes reach the application as lines.
  const int Got = TCustomTlsWSocket::RecvChunk(FRcvBuf.data() + FRcvdCnt, N, 0);
  if (Got < 0) {
    FLastError = wsock::WSAGetLastError();
    return true;
  }
  if (Got == 0) return true;
  FRcvBuf[static_cast<size_t>(FRcvdCnt + Got)] = '\0';

  std::int32_t Len = Got;
  if (FLineEdit)
    ApplyLineEditing(Len);
  else if (FLineEcho)
    Send(FRcvBuf.data() + FRcvdCnt, Got);
  if (FRcvBuf.empty()) return true;  // the echo met a closed connection

  const std::int32_t Start =
      FRescan ? 0 : std::max<std::int32_t>(0, FRcvdCnt - static_cast<std::int32_t>(FLineEnd.size()));
  FRescan = false;
  FRcvdCnt += Len;
  if (!DeliverLines(Start)) return true;

  if (FLineLimit > 0 && FRcvdCnt > FLineLimit) {
    FLineClearData = true;
    try {
      NotifyLineLimitExceeded(FRcvdCnt, FLineClearData);
    } catch (...) {
      FLineClearData = false;  // keeps the bytes, and a later close still offers them
      throw;
    }
    if (FLineClearData) {
      FRcvOff = 0;
      FRcvdCnt = 0;
      FLineLength = 0;
      if (!FRcvBuf.empty()) FRcvBuf[0] = '\0';
      FLineClearData = false;
    }
  }
  return true;
}

void TCustomLineWSocket::OfferLine() {
  try {
    while (FLineMode && FLineLength > 0) {
      if (!OnDataAvailable) {
        ConsumeFront(FLineLength);  // nobody reads it: drop it
        FLineLength = 0;
        break;
      }
      // The event itself, from below the TLS layer: the line is held here.
      TCustomSocksWSocket::NotifyDataAvailable(0);
    }
  } catch (...) {
    // The unread rest stays held and is looked at again from the start.
    FLineLength = 0;
    FRescan = true;
    throw;
  }
}

bool TCustomLineWSocket::DeliverLines(std::int32_t Start) {
  while (FLineMode && !FLineEnd.empty()) {
    const std::string_view Held(FRcvBuf.data() + FRcvOff, static_cast<size_t>(FRcvdCnt));
    const size_t Pos = Held.find(FLineEnd, static_cast<size_t>(std::min(Start, FRcvdCnt)));
    if (Pos == std::string_view::npos) return true;
    FLineLength = static_cast<std::int32_t>(Pos + FLineEnd.size());
    OfferLine();
    if (FLineLength > 0) {
      // Line mode was switched off in the middle of the line: the rest stays
      // first, followed by the bytes after it, for raw reads.
      FLineLength = 0;
      return false;
    }
    Start = 0;
  }
  return true;
}

void TCustomLineWSocket::ApplyLineEditing(std::int32_t& Len) {
  Compact();  // indexes below count from the start of the buffer
  const std::int32_t Old = FRcvdCnt;
  std::int32_t Src = Old, Dst = Old, Lowest = Old;
  std::string Work;
  bool Used = false;
  auto Put = [&](char C) {
    if (Used) {
      if (Dst < static_cast<std::int32_t>(Work.size()))
        Work[static_cast<size_t>(Dst)] = C;
      else
        Work.push_back(C);
    } else {
      FRcvBuf[static_cast<size_t>(Dst)] = C;
    }
    ++Dst;
  };
  for (std::int32_t I = 0; I < Len; ++I, ++Src) {
    const char C = FRcvBuf[static_cast<size_t>(Src)];
    if ((C == '\b' || C == '\t') && !Used) {
      Used = true;
      Work.reserve(static_cast<size_t>((Old + Len + 256) / 256 * 256));
      Work.assign(FRcvBuf.data(), static_cast<size_t>(Dst));
    }
    if (C == '\b') {
      if (FLineEcho && Dst > 0) SendText("\b \b");
      if (Dst > 0) Lowest = std::min(Lowest, --Dst);
    } else if (C == '\t') {
      do {
        Put(' ');
        if (FLineEcho && !FRcvBuf.empty()) SendText(" ");
      } while (Dst % 8 != 0);
    } else {
      if (FLineEcho) Send(&C, 1);
      if (!FRcvBuf.empty()) Put(C);
    }
    if (FRcvBuf.empty()) {  // an echo met a closed connection
      Len = 0;
      return;
    }
  }
  if (!Used) return;
  GrowBuffer(Dst + 1);
  std::memcpy(FRcvBuf.data(), Work.data(), static_cast<size_t>(Dst));
  FRcvBuf[static_cast<size_t>(Dst)] = '\0';
  FRcvdCnt = Lowest;
  Len = Dst - Lowest;
}

// ---------------------------------------------------------------- close and re-delivery

void TCustomLineWSocket::NotifySessionClosed(std::uint16_t Error) {
  if (!FRcvBuf.empty()) {
    try {
      if (FLineMode && FRcvdCnt > 0 && !FLineClearData) {
        // The last line, unterminated, before the close is reported.
        FLineLength = FRcvdCnt;
        OfferLine();
      }
    } catch (...) {
      FreeBuffer();
      throw;
    }
    FreeBuffer();
  }
  TCustomTlsWSocket::NotifySessionClosed(Error);
}

void TCustomLineWSocket::Redeliver() {
  // Stops as soon as a pass takes nothing: a partial line in line mode, or
  // no reader in raw mode, would otherwise be offered forever.
  while (FRcvdCnt > 0 && !Negotiating()) {
    const std::int32_t Before = FRcvdCnt;
    if (FLineMode && !FLineEnd.empty())
      DeliverLines(0);
    else
      NotifyDataAvailable(0);
    if (FRcvdCnt >= Before) break;
  }
}

void TCustomLineWSocket::HandleMessage(TMessage& Msg) {
  if (Msg.Msg != WM_SOCKET_REDELIVER) {
    TCustomTlsWSocket::HandleMessage(Msg);
    return;
  }
  try {
    Redeliver();
  } catch (const Exception& E) {
    HandleEventException(E);
  }
}

// ---------------------------------------------------------------- synchronous wait

int TCustomSyncWSocket::WaitForFlag(bool& Done) {
  FStopTime = TickCount() + static_cast<std::uint32_t>(FTimeout);
  for (;;) {
    if (Done) return 0;
    const bool TimedOut = FTimeout > 0 && static_cast<std::int32_t>(TickCount() - FStopTime) > 0;
    if (TimedOut || ApplicationTerminated() || FQuitSeen) return kWaitTimedOut;
    PumpMessages();
    std::this_thread::yield();
  }
}

int TCustomSyncWSocket::RunAndWait(const std::function<void()>& Action, bool& Done) {
  Done = false;
  if (Action) Action();
  return WaitForFlag(Done);
}
