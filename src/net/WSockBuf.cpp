#include "net/WSockBuf.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::int32_t kDefaultBlock = 1514;
}

TBuffer::TBuffer(std::int32_t Size) { SetCapacity(Size); }

void TBuffer::SetCapacity(std::int32_t Size) {
  if (Size <= 0) Size = kDefaultBlock;
  if (Size == FCapacity) return;
  if (FReadPos == FWritePos) {
    FBytes = std::make_unique<char[]>(static_cast<size_t>(Size));
    FReadPos = FWritePos = 0;
  } else {
    // Never shrink below what is held: the unread bytes must survive.
    Size = std::max(Size, FWritePos);
    auto Bytes = std::make_unique<char[]>(static_cast<size_t>(Size));
    std::memcpy(Bytes.get(), FBytes.get(), static_cast<size_t>(FWritePos));
    FBytes = std::move(Bytes);
  }
  FCapacity = Size;
}

std::int32_t TBuffer::Append(const void* Data, std::int32_t Len) {
  if (Len <= 0 || !Data) return 0;
  std::int32_t N = std::min(Len, FCapacity - FWritePos);
  if (N <= 0) return 0;
  std::memcpy(FBytes.get() + FWritePos, Data, static_cast<size_t>(N));
  FWritePos += N;
  return N;
}

const char* TBuffer::Unread(std::int32_t& Len) const {
  Len = FWritePos - FReadPos;
  if (Len <= 0) {
    Len = 0;
    return nullptr;
  }
  return FBytes.get() + FReadPos;
}

std::int32_t TBuffer::Consume(std::int32_t Len) {
  std::int32_t N = std::min(std::max(Len, 0), FWritePos - FReadPos);
  FReadPos += N;
  if (FReadPos == FWritePos) FReadPos = FWritePos = 0;
  return N;
}
