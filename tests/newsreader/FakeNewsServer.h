#pragma once
// A small news server on 127.0.0.1 that serves one group from a table of
// articles to any number of connections, one after the other, as a reader
// that reconnects on every selection needs. It answers GROUP, XOVER, ARTICLE
// (by number or message-id), XPAT (leading/trailing "*" and "?" patterns),
// MODE READER and QUIT; anything else gets "500". A range that starts below 1
// gets "501 Syntax error in range", as a real server's does. Every command
// line is recorded, per connection.
//
// For what the real server will not produce: a group whose last number is
// below 300, articles made for one fault.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TFakeArticle {
  std::int32_t Number = 0;
  std::string MessageID;   // with its angle brackets
  std::string Subject;     // may hold "\r\n" plus a blank: the header is then folded
  std::string From;
  std::string References;  // empty for a thread starter
  std::vector<std::string> ExtraHeaders;  // "Content-Type: ...", each a line
  std::vector<std::string> Body;          // lines without their line end
};

class FakeNewsServer {
 public:
  explicit FakeNewsServer(std::string Group = "pl.comp.lang.delphi");
  ~FakeNewsServer();
  FakeNewsServer(const FakeNewsServer&) = delete;
  FakeNewsServer& operator=(const FakeNewsServer&) = delete;

  int Port() const { return FPort; }
  // Articles may be added while clients are connected.
  void Add(TFakeArticle Article);
  // The group's last number in the GROUP reply (default: the highest added).
  void SetLast(std::int32_t Last);
  // A reply that holds Marker stops after it until Release(): a reply that
  // is still coming.
  void HoldAfter(std::string Marker);
  void Release();
  // From now on every command but MODE, AUTHINFO and QUIT gets "480" until the
  // session has logged in as User with Password (a wrong one gets "481").
  // With Ignored the login is accepted ("281") and changes nothing.
  void RequireLogin(std::string User, std::string Password, bool Ignored = false);

  // Command lines, one list per connection, in the order they came.
  std::vector<std::vector<std::string>> Sessions();
  // All command lines of all connections.
  std::vector<std::string> Commands();

 private:
  void Run();
  void Serve(int Fd);
  std::string Answer(const std::string& Command, bool& Quit);

  std::string FGroup;
  int FListen = -1;
  int FPort = 0;
  int FActive = -1;
  bool FStopping = false;
  std::int32_t FLast = -1;
  std::mutex FLock;
  std::condition_variable FReleased;
  std::string FHoldMarker;
  bool FLoginRequired = false;
  bool FLoginIgnored = false;
  std::string FLoginUser, FLoginPassword;
  std::string FSessionUser;  // AUTHINFO USER of the current connection
  bool FSessionAuthed = false;
  std::vector<TFakeArticle> FArticles;
  std::vector<std::vector<std::string>> FSessions;
  std::thread FThread;
};
