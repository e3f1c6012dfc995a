// The send queue alone: blocks as they fill, sends that take part of the
// queue, the gather for one send call, the empty queue.
#include "net/WSockBuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The queue's unsent bytes as one gathered send would offer them.
std::string Gathered(const TSendQueue& Q, int MaxBufs = 64) {
  // Total starts at -1 so the check below catches Gather leaving it unset.
  std::vector<winsock::TWSABuf> Bufs(static_cast<size_t>(MaxBufs));
  std::int32_t Total = -1;
  const int Count = Q.Gather(Bufs.data(), MaxBufs, Total);
  std::string R;
  for (int I = 0; I < Count; ++I) {
    // A zero-length buffer would make a send call that moves nothing.
    EXPECT_GT(Bufs[static_cast<size_t>(I)].Len, 0) << "no empty buffer is offered";
    R.append(Bufs[static_cast<size_t>(I)].Buf, static_cast<size_t>(Bufs[static_cast<size_t>(I)].Len));
  }
  EXPECT_EQ(Total, static_cast<std::int32_t>(R.size()));
  return R;
}

TEST(TSendQueue, BlocksAndSendsTable) {
  struct TStep {
    // The op letters drive the loop below, which keeps Pending as the model of what the queue
    // should still hold.
    char Op;  // 'p': put N bytes, 's': N bytes sent, 'c': clear
    int N;
  };
  // Example, "put-after-a-partial-send-fills-the-block-behind": 8 bytes put, 5 sent leaves 3 in a
  // 10-byte block; of the 4 new bytes, 2 fill that block and 2 start a new one, giving {5, 2}.
  struct {
    const char* Name;
    std::int32_t BlockSize;
    std::vector<TStep> Steps;
    std::vector<std::int32_t> Blocks;
  } Cases[] = {
      {"new-queue", 10, {}, {}},
      {"put-within-one-block", 10, {{'p', 4}}, {4}},
      {"put-exactly-one-block", 10, {{'p', 10}}, {10}},
      {"put-over-several-blocks", 10, {{'p', 25}}, {10, 10, 5}},
      {"later-put-fills-the-last-block-first", 10, {{'p', 4}, {'p', 9}}, {10, 3}},
      {"put-of-nothing-makes-the-first-block", 10, {{'p', 0}}, {0}},
      {"socket-sized-blocks", 1514, {{'p', 5000}}, {1514, 1514, 1514, 458}},
      {"send-takes-part-of-the-first-block", 10, {{'p', 25}, {'s', 3}}, {7, 10, 5}},
      {"send-ends-on-a-block-edge", 10, {{'p', 25}, {'s', 10}}, {10, 5}},
      {"send-across-blocks", 10, {{'p', 25}, {'s', 13}}, {7, 5}},
      {"all-sent-keeps-one-empty-block", 10, {{'p', 25}, {'s', 25}}, {0}},
      {"put-after-all-sent-reuses-the-block", 10, {{'p', 25}, {'s', 25}, {'p', 4}}, {4}},
      {"put-after-a-partial-send-fills-the-block-behind", 10, {{'p', 8}, {'s', 5}, {'p', 4}}, {5, 2}},
      {"more-reported-sent-than-queued", 10, {{'p', 5}, {'s', 9}}, {0}},
      {"send-of-nothing", 10, {{'p', 5}, {'s', 0}}, {5}},
      {"clear-drops-every-block", 10, {{'p', 25}, {'s', 3}, {'c', 0}}, {}},
      {"no-block-size-means-1514", 0, {{'p', 1515}}, {1514, 1}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSendQueue Q(C.BlockSize);
    std::string Pending;  // what the queue must still hold, in order
    char Next = 'a';
    for (const auto& S : C.Steps) {
      if (S.Op == 'p') {
        std::string Bytes;
        // Next advances before each byte, so the first byte is 'b', letters wrap from 'z' to 'a',
        // and the sequence carries across puts, so a misplaced byte shows up in the comparisons.
        for (int I = 0; I < S.N; ++I) Bytes += Next = static_cast<char>(Next == 'z' ? 'a' : Next + 1);
        Q.Put(Bytes.data(), S.N);
        Pending += Bytes;
      } else if (S.Op == 's') {
        // Consume reports at most what was queued: 9 reported against 5 queued must return 5.
        const std::int32_t Want = std::min<std::int32_t>(S.N, static_cast<std::int32_t>(Pending.size()));
        EXPECT_EQ(Q.Consume(S.N), Want);
        Pending.erase(0, static_cast<size_t>(Want));
      } else {
        Q.Clear();
        Pending.clear();
      }
    }
    EXPECT_EQ(Q.BlockSizes(), C.Blocks);
    EXPECT_EQ(Q.BlockCount(), C.Blocks.size());
    EXPECT_EQ(Q.Empty(), Pending.empty());
    EXPECT_EQ(Gathered(Q), Pending);
    std::int32_t Len = -1;
    // Front gives the unsent part of the first block; with no blocks it must give Len 0 and a null
    // pointer.
    const char* P = Q.Front(Len);
    EXPECT_EQ(Len, C.Blocks.empty() ? 0 : C.Blocks.front());
    if (Len > 0) EXPECT_EQ(std::string(P, static_cast<size_t>(Len)), Pending.substr(0, static_cast<size_t>(Len)));
    else EXPECT_EQ(P, nullptr);
  }
}

// One send call takes at most so many buffers; the rest waits for the next.
TEST(TSendQueue, GatherStopsAtTheBufferLimit) {
  TSendQueue Q(3);
  const std::string Data = "abcdefghijklmnopqrstuvwxyz";
  Q.Put(Data.data(), static_cast<std::int32_t>(Data.size()));
  // Blocks of 3 hold "abc", "def" and so on; consuming 2 leaves only "c" in the first.
  Q.Consume(2);
  // 4 buffers: "c", "def", "ghi", "jkl".
  EXPECT_EQ(Gathered(Q, 4), "cdefghijkl") << "the partial first block, then three whole ones";
  EXPECT_EQ(Gathered(Q, 1), "c");
  // With no buffers allowed nothing is offered, and Total must then be 0.
  EXPECT_EQ(Gathered(Q, 0), "");
}

}  // namespace
