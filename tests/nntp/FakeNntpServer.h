#pragma once
// A scriptable NNTP server on 127.0.0.1 for what a real server will not do:
// odd greetings, replies cut into pieces, zero bytes, endless lines, closes
// in the middle of a reply. It serves one connection in a thread of its own;
// every line the client sends is recorded and answered by the next queued
// action, so a test queues the answer and then starts the command.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/TestPeer.h"

class FakeNntpSession {
 public:
  explicit FakeNntpSession(int Fd) : FFd(Fd) {}
  bool Send(const std::string& Data);
  // Sends Data in pieces of Size bytes with a short pause between them, so
  // that the client sees them in separate reads.
  bool SendInPieces(const std::string& Data, size_t Size);
  // One line without its CR LF; empty with Eof() set when the client closed.
  std::string ReadLine();
  // Raw bytes up to and including the first line that is exactly ".".
  std::string ReadUntilTerminator();
  bool Eof() const { return FEof; }
  // Closes the connection now (the script may go on waiting for nothing).
  void Close();
  // Everything the client sends from now until it closes (or 20 s pass).
  std::string ReadRest();
  // The bytes of the client's next write (empty when it closed).
  std::string ReadSome();

 private:
  bool Fill();
  int FFd;
  std::string FPending;
  bool FEof = false;
};

class FakeNntpServer {
 public:
  using TAction = std::function<void(FakeNntpSession&)>;

  // Greeting: sent as soon as the client connects (with CR LF added), unless
  // empty (then the first queued action runs on connect instead).
  explicit FakeNntpServer(std::string Greeting = "200 fake server ready");
  ~FakeNntpServer();
  int Port() const { return FPeer.Port(); }

  // Queues the answer to the next command line.
  void Then(TAction Action);
  // Queues a reply sent as it stands (build it with Lines()).
  void Reply(const std::string& Text);
  // Command lines received so far, in order.
  std::vector<std::string> Commands();
  // The article bytes a POST action read (see RecordPosted).
  std::string PostedBody();
  void Join() { FPeer.Join(); }

  // Joins lines with CR LF and ends the text with CR LF.
  static std::string Lines(std::initializer_list<std::string> L);

 private:
  void Script(int Fd);
  TAction NextAction();

  TestPeer FPeer;
  std::string FGreeting;
  std::mutex FLock;
  std::condition_variable FCond;
  std::deque<TAction> FActions;
  std::vector<std::string> FCommands;
  std::string FPosted;
  bool FStopping = false;

 public:
  // Called by actions that read an article.
  void RecordPosted(const std::string& Body);
};
