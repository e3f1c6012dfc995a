#pragma once
// One block of a socket's send queue: a fixed-capacity byte area with a
// write position and a read position.

#include <cstdint>
#include <memory>

#include "platform/Component.h"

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
