#pragma once
// A socket's send queue: TBuffer is one block (a fixed-capacity byte area
// with a write position and a read position), TSendQueue the blocks in
// order with the bytes the library has not taken yet.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/Component.h"
#include "platform/WinSock.h"

class TBuffer : public TObject {
 public:
  explicit TBuffer(std::int32_t Size);
  ~TBuffer() override = default;

  // A size of 0 or less means 1514. Keeps the unread bytes.
  void SetCapacity(std::int32_t Size);
  // Copies as much as fits; returns the count (0 when full).
  std::int32_t Append(const void* Data, std::int32_t Len);
  // The first unread byte and their number; nullptr and 0 when none.
  const char* Unread(std::int32_t& Len) const;
  // Takes out up to Len unread bytes; an emptied block starts over at 0.
  std::int32_t Consume(std::int32_t Len);

  std::int32_t Capacity() const { return FCapacity; }
  std::int32_t WritePos() const { return FWritePos; }
  std::int32_t ReadPos() const { return FReadPos; }

 private:
  std::unique_ptr<char[]> FBytes;
  std::int32_t FCapacity = 0;
  std::int32_t FWritePos = 0;
  std::int32_t FReadPos = 0;
};

// The bytes a socket still has to send, in blocks of BlockSize() bytes,
// oldest first. Put fills the last block before it starts a new one;
// Consume takes sent bytes from the front and lets emptied blocks go, but
// keeps the last one for the next Put. So only the last block is ever empty.
class TSendQueue {
 public:
  explicit TSendQueue(std::int32_t BlockSize = 1514) : FBlockSize(BlockSize) {}

  // For the blocks made from now on; 0 or less means 1514.
  void SetBlockSize(std::int32_t Size) { FBlockSize = Size; }
  std::int32_t BlockSize() const { return FBlockSize; }

  // Appends the bytes; a first block is made even for none.
  void Put(const void* Data, std::int32_t Len);
  // Takes out up to Len sent bytes from the front; returns how many.
  std::int32_t Consume(std::int32_t Len);
  // Drops every block.
  void Clear() { FBlocks.clear(); }

  // No unsent byte (also true with one emptied block left).
  bool Empty() const;
  std::size_t BlockCount() const { return FBlocks.size(); }
  // Unsent byte count of each block, oldest first.
  std::vector<std::int32_t> BlockSizes() const;
  // The unsent bytes of the first block; nullptr and 0 when none.
  const char* Front(std::int32_t& Len) const;
  // Fills at most MaxBufs buffers with the unsent bytes of the blocks,
  // oldest first, for one gathered send; returns the buffer count and puts
  // their byte count in Total.
  int Gather(winsock::TWSABuf* Bufs, int MaxBufs, std::int32_t& Total) const;

 private:
  std::deque<std::unique_ptr<TBuffer>> FBlocks;
  std::int32_t FBlockSize;
};
