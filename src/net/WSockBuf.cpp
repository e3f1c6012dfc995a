/*
 * Implements the send queue's storage: TBuffer is one block whose read position trails its write
 * position and whose two positions both return to 0 once everything written has been read, so the
 * block fills again from its start. TSendQueue::Put appends to the last block and opens new ones
 * of BlockSize bytes as each fills. Consume removes sent bytes from the front, dropping emptied
 * blocks but keeping the last. Front and Gather hand out pointers into the blocks rather than
 * copies, so they stay valid only until the next Consume, Clear or SetCapacity.
 */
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
  // With nothing unread the old bytes can go, and the positions restart at 0; this is also the
  // path taken from the constructor, when no area exists yet.
  if (FReadPos == FWritePos) {
    FBytes = std::make_unique<char[]>(static_cast<size_t>(Size));
    FReadPos = FWritePos = 0;
  } else {
    // Never shrink below what is held: the unread bytes must survive.
    Size = std::max(Size, FWritePos);
    auto Bytes = std::make_unique<char[]>(static_cast<size_t>(Size));
    // Copies from 0, not from FReadPos, so FReadPos stays valid in the new area. For example, with
    // 1000 written and 400 read, SetCapacity(500) still gives 1000 bytes.
    std::memcpy(Bytes.get(), FBytes.get(), static_cast<size_t>(FWritePos));
    FBytes = std::move(Bytes);
  }
  FCapacity = Size;
}

std::int32_t TBuffer::Append(const void* Data, std::int32_t Len) {
  if (Len <= 0 || !Data) return 0;
  // Only the room left is taken: with capacity 1514 and 1500 written, a Len of 100 copies 14
  // bytes.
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
  // Resetting both positions makes the whole capacity writable again for Append.
  if (FReadPos == FWritePos) FReadPos = FWritePos = 0;
  return N;
}

void TSendQueue::Put(const void* Data, std::int32_t Len) {
  const char* P = static_cast<const char*>(Data);
  if (FBlocks.empty()) FBlocks.push_back(std::make_unique<TBuffer>(FBlockSize));
  while (Len > 0) {
    std::int32_t N = FBlocks.back()->Append(P, Len);
    P += N;
    Len -= N;
    // Append took less than asked only because the block is full. With the default block size,
    // putting 4000 bytes leaves blocks holding 1514, 1514 and 972.
    if (Len > 0) FBlocks.push_back(std::make_unique<TBuffer>(FBlockSize));
  }
}

std::int32_t TSendQueue::Consume(std::int32_t Len) {
  std::int32_t Taken = 0;
  while (Taken < Len && !FBlocks.empty()) {
    std::int32_t N = FBlocks.front()->Consume(Len - Taken);
    Taken += N;
    std::int32_t Rest = 0;
    FBlocks.front()->Unread(Rest);
    // An emptied front block is kept when it is the only one; the N == 0 test then stops the loop
    // instead of spinning on it.
    if (Rest == 0 && FBlocks.size() > 1)
      FBlocks.pop_front();
    else if (N == 0)
      break;  // more was reported sent than was queued
  }
  return Taken;
}

bool TSendQueue::Empty() const {
  if (FBlocks.empty()) return true;
  // Since only the last block can be empty, two or more blocks mean unsent bytes remain.
  if (FBlocks.size() > 1) return false;
  std::int32_t Len = 0;
  FBlocks.front()->Unread(Len);
  return Len == 0;
}

std::vector<std::int32_t> TSendQueue::BlockSizes() const {
  std::vector<std::int32_t> R;
  R.reserve(FBlocks.size());
  for (const auto& B : FBlocks) {
    std::int32_t N = 0;
    B->Unread(N);
    R.push_back(N);
  }
  return R;
}

const char* TSendQueue::Front(std::int32_t& Len) const {
  Len = 0;
  return FBlocks.empty() ? nullptr : FBlocks.front()->Unread(Len);
}

int TSendQueue::Gather(winsock::TWSABuf* Bufs, int MaxBufs, std::int32_t& Total) const {
  int Count = 0;
  Total = 0;
  for (const auto& B : FBlocks) {
    if (Count >= MaxBufs) break;
    std::int32_t L = 0;
    const char* Q = B->Unread(L);
    // Skips the emptied last block, so no zero-length buffer is handed to the send.
    if (L <= 0) continue;
    Bufs[Count++] = {L, Q};
    Total += L;
  }
  return Count;
}
