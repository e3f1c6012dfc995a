#pragma once
// A blocking TCP peer on 127.0.0.1 that runs a script on one accepted
// connection in a thread of its own, for driving the event-driven socket.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class TestPeer {
 public:
  TestPeer();
  ~TestPeer();
  int Port() const { return FPort; }
  // Accepts one connection and runs Script on it; the descriptor is closed after.
  void Serve(std::function<void(int Fd)> Script);
  void Join();
  bool Done() const { return FDone; }

  static bool WriteAll(int Fd, const std::string& Data);
  // Reads until the peer closes or Max bytes arrived.
  static std::string ReadAll(int Fd, size_t Max = static_cast<size_t>(-1));
  // A loopback port with nothing listening.
  static int ClosedPort();

 private:
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
  std::atomic<bool> FDone{false};
};
