#include "platform/WinSock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include <algorithm>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace winsock {

namespace {

thread_local int tLastError = 0;
bool gLookupReplyBeforeReturn = false;
std::atomic<int> gLookupDelayMs{0};
bool gSendRefused = false;

struct TEntry {
  TSocket Handle = INVALID_SOCKET;
  int Fd = -1;
  int Type = SOCK_STREAM;
  HWND Wnd = 0;
  unsigned Msg = 0;
  long Mask = 0;
  bool Listening = false;
  bool Connecting = false;
  bool CloseSent = false;
  bool WriteWanted = false;
  // Read-ahead of a stream socket: one large recv from the kernel serves
  // many small reads. Eof: the kernel said the peer closed (EofError: with a
  // reset); it is reported once the held bytes have been read.
  std::unique_ptr<char[]> Ahead;
  int AheadOff = 0;
  int Held = 0;
  bool Eof = false;
  int EofError = 0;
  bool KickQueued = false;
  std::unique_ptr<QSocketNotifier> Rd;
  std::unique_ptr<QSocketNotifier> Wr;
};

// A bulk transfer then costs about as many system calls as a plain client
// reading 64 KiB at a time; larger saved little more and cost memory. The
// buffer comes with the first read and goes with the socket.
constexpr int kReadAhead = 64 * 1024;

std::unordered_map<TSocket, std::unique_ptr<TEntry>> gSockets;
TSocket gNextSocket = 3;

TEntry* Find(TSocket S) {
  auto It = gSockets.find(S);
  if (It == gSockets.end()) {
    tLastError = WSAENOTSOCK;
    return nullptr;
  }
  return It->second.get();
}

int Fail(int Errno) {
  tLastError = ErrnoToWsa(Errno);
  return SOCKET_ERROR;
}

bool Selected(const TEntry& E) { return E.Wnd != 0 && E.Msg != 0; }

void Notify(TSocket S, TEntry& E, long Event, int Error) {
  if (!Selected(E) || !(E.Mask & Event)) return;
  PostMessage(E.Wnd, E.Msg, static_cast<WPARAM>(S),
              MakeLong(static_cast<std::uint16_t>(Event), static_cast<std::uint16_t>(Error)));
}

void OnReadable(TSocket S);

bool ReadAheadSocket(const TEntry& E) { return E.Type == SOCK_STREAM && !E.Listening; }

void ArmRead(TEntry& E) {
  if (!E.Rd || !Selected(E) || E.Connecting || E.CloseSent || !(E.Mask & (FD_READ | FD_ACCEPT | FD_CLOSE)))
    return;
  if (E.Held == 0 && !E.Eof) {
    E.Rd->setEnabled(true);
    return;
  }
  // Held bytes or a close already seen: the descriptor may never become
  // readable again, so the readiness check runs from the event loop instead.
  if (E.KickQueued) return;
  E.KickQueued = true;
  E.Rd->setEnabled(false);
  const TSocket S = E.Handle;
  QMetaObject::invokeMethod(
      E.Rd.get(),
      [S] {
        auto It = gSockets.find(S);
        if (It == gSockets.end()) return;
        It->second->KickQueued = false;
        OnReadable(S);
      },
      Qt::QueuedConnection);
}

bool IsWouldBlock(int Err) { return Err == EAGAIN || Err == EWOULDBLOCK || Err == EINTR; }

// The delayed-ACK stall needs a sender with a small segment in flight and a
// receiver that has just emptied its queue; only then is the ACK sent now.
void QuickAck(const TEntry& E) {
  int One = 1;
  ::setsockopt(E.Fd, IPPROTO_TCP, TCP_QUICKACK, &One, sizeof One);
}

// One recv from the kernel into the read-ahead, which must be empty. Returns
// its result; errno is kept for a negative one.
ssize_t Fill(TEntry& E) {
  if (!E.Ahead) E.Ahead = std::make_unique_for_overwrite<char[]>(kReadAhead);
  E.AheadOff = 0;
  ssize_t N = ::recv(E.Fd, E.Ahead.get(), kReadAhead, MSG_DONTWAIT);
  if (N > 0) {
    E.Held = static_cast<int>(N);
    if (N < kReadAhead) QuickAck(E);
  } else if (N == 0) {
    E.Eof = true;
    E.EofError = 0;
  }
  return N;
}

// Serves up to Len held bytes; Peek leaves them held.
int TakeHeld(TEntry& E, void* Buf, int Len, bool Peek) {
  const int N = std::min(Len, E.Held);
  std::memcpy(Buf, E.Ahead.get() + E.AheadOff, static_cast<size_t>(N));
  if (!Peek) {
    E.AheadOff += N;
    E.Held -= N;
  }
  return N;
}

void ArmWrite(TEntry& E) {
  if (E.Wr && Selected(E) && (E.Connecting || E.WriteWanted)) E.Wr->setEnabled(true);
}

void OnReadable(TSocket S) {
  TEntry* E = Find(S);
  if (!E) return;
  E->Rd->setEnabled(false);
  if (E->Listening) {
    Notify(S, *E, FD_ACCEPT, 0);  // re-armed by accept()
    return;
  }
  if (E->Type != SOCK_STREAM) {
    Notify(S, *E, FD_READ, 0);
    return;
  }
  if (E->Held == 0 && !E->Eof) {
    // Read at once what has come: the notification then costs no extra call.
    ssize_t N = Fill(*E);
    if (N < 0) {
      const int Err = errno;
      if (IsWouldBlock(Err)) {
        ArmRead(*E);
        return;
      }
      E->Eof = true;
      E->EofError = ErrnoToWsa(Err);
    }
  }
  if (E->Held > 0) {
    if (E->Mask & FD_READ)
      Notify(S, *E, FD_READ, 0);  // re-armed by recv()
    return;
  }
  if (E->CloseSent) return;
  // Orderly close or a reset: one close notification, after the data.
  E->CloseSent = true;
  Notify(S, *E, FD_CLOSE, E->EofError);
}

void OnWritable(TSocket S) {
  TEntry* E = Find(S);
  if (!E) return;
  E->Wr->setEnabled(false);
  if (E->Connecting) {
    E->Connecting = false;
    int SoErr = 0;
    socklen_t L = sizeof SoErr;
    if (::getsockopt(E->Fd, SOL_SOCKET, SO_ERROR, &SoErr, &L) != 0) SoErr = errno;
    Notify(S, *E, FD_CONNECT, SoErr ? ErrnoToWsa(SoErr) : 0);
    if (SoErr) return;
    ArmRead(*E);
    Notify(S, *E, FD_WRITE, 0);
    return;
  }
  if (E->WriteWanted) {
    E->WriteWanted = false;
    Notify(S, *E, FD_WRITE, 0);
  }
}

void MakeNotifiers(TSocket S, TEntry& E) {
  if (E.Rd || !QCoreApplication::instance()) return;
  E.Rd = std::make_unique<QSocketNotifier>(E.Fd, QSocketNotifier::Read);
  E.Wr = std::make_unique<QSocketNotifier>(E.Fd, QSocketNotifier::Write);
  E.Rd->setEnabled(false);
  E.Wr->setEnabled(false);
  QObject::connect(E.Rd.get(), &QSocketNotifier::activated, [S] { OnReadable(S); });
  QObject::connect(E.Wr.get(), &QSocketNotifier::activated, [S] { OnWritable(S); });
}

void SetNonBlocking(int Fd) {
  int Fl = ::fcntl(Fd, F_GETFL, 0);
  ::fcntl(Fd, F_SETFL, Fl | O_NONBLOCK);
  ::fcntl(Fd, F_SETFD, FD_CLOEXEC);
}

TSocket Adopt(int Fd, int Type) {
  SetNonBlocking(Fd);
  auto E = std::make_unique<TEntry>();
  E->Fd = Fd;
  E->Type = Type;
  TSocket S = gNextSocket++;
  E->Handle = S;
  gSockets.emplace(S, std::move(E));
  return S;
}

// ---- lookups ----

struct TLookup {
  std::uintptr_t Handle = 0;
  HWND Wnd = 0;
  unsigned Msg = 0;
  THostEnt* Buf = nullptr;
  bool Reverse = false;
  std::string Name;
  std::uint32_t Addr = 0;
  // Filled by the worker.
  THostEnt Result;
  int Error = 0;
};

std::unordered_map<std::uintptr_t, std::shared_ptr<TLookup>> gLookups;
std::uintptr_t gNextLookup = 1;

// Workers hand their result to the GUI thread through this object; the lock
// keeps a worker from posting to it while it is being destroyed.
std::mutex gSinkLock;
QObject* gSink = nullptr;

class TSink : public QObject {
 public:
  using QObject::QObject;
  ~TSink() override {
    std::lock_guard<std::mutex> G(gSinkLock);
    if (gSink == this) gSink = nullptr;
  }
};

// Every worker is joined, never detached: its code lives in this library,
// which may be unloaded. A finished worker is joined when its reply arrives;
// ShutdownLookups joins the rest.
std::unordered_map<std::uintptr_t, std::thread> gWorkers;

void JoinWorker(std::uintptr_t Handle) {
  auto It = gWorkers.find(Handle);
  if (It == gWorkers.end()) return;
  if (It->second.joinable()) It->second.join();
  gWorkers.erase(It);
}

int EaiToWsa(int Eai) {
  switch (Eai) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    default: return WSANO_RECOVERY;
  }
}

void ResolveForward(const std::string& Name, THostEnt& Out, int& Error) {
  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  Hints.ai_flags = AI_CANONNAME;
  addrinfo* Res = nullptr;
  int Rc = ::getaddrinfo(Name.c_str(), nullptr, &Hints, &Res);
  if (Rc != 0) {
    Error = EaiToWsa(Rc);
    return;
  }
  for (addrinfo* P = Res; P; P = P->ai_next) {
    if (P->ai_family != AF_INET) continue;
    if (P->ai_canonname && Out.Name.empty()) Out.Name = P->ai_canonname;
    std::uint32_t A = reinterpret_cast<sockaddr_in*>(P->ai_addr)->sin_addr.s_addr;
    bool Dup = false;
    for (auto X : Out.Addrs) Dup = Dup || X == A;
    if (!Dup) Out.Addrs.push_back(A);
  }
  ::freeaddrinfo(Res);
  if (Out.Name.empty()) Out.Name = Name;
  // A name with no IPv4 address is reported as such, never as an empty success.
  Error = Out.Addrs.empty() ? WSANO_DATA : 0;
}

void ResolveReverse(std::uint32_t Addr, THostEnt& Out, int& Error) {
  sockaddr_in Sa{};
  Sa.sin_family = AF_INET;
  Sa.sin_addr.s_addr = Addr;
  char Host[NI_MAXHOST];
  int Rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&Sa), sizeof Sa, Host, sizeof Host, nullptr, 0,
                         NI_NAMEREQD);
  if (Rc != 0) {
    Error = EaiToWsa(Rc);
    return;
  }
  Out.Name = Host;
  Out.Addrs.push_back(Addr);
  Error = 0;
}

void Resolve(TLookup& L) {
  if (L.Reverse)
    ResolveReverse(L.Addr, L.Result, L.Error);
  else
    ResolveForward(L.Name, L.Result, L.Error);
}

// On the GUI thread: unless cancelled, fill the caller's buffer and post the reply.
void Complete(std::uintptr_t Handle, bool Direct) {
  JoinWorker(Handle);  // it has posted this reply: nothing is left for it to do
  auto It = gLookups.find(Handle);
  if (It == gLookups.end()) return;  // cancelled
  std::shared_ptr<TLookup> L = It->second;
  gLookups.erase(It);
  if (L->Buf) *L->Buf = L->Result;
  LPARAM LP = MakeLong(0, static_cast<std::uint16_t>(L->Error));
  if (Direct)
    SendMessage(L->Wnd, L->Msg, static_cast<WPARAM>(Handle), LP);
  else
    PostMessage(L->Wnd, L->Msg, static_cast<WPARAM>(Handle), LP);
}

std::uintptr_t StartLookup(std::shared_ptr<TLookup> L) {
  if (!QCoreApplication::instance()) {
    tLastError = WSANOTINITIALISED;
    return 0;
  }
  {
    std::lock_guard<std::mutex> G(gSinkLock);
    if (!gSink) gSink = new TSink(QCoreApplication::instance());
  }
  L->Handle = gNextLookup++;
  gLookups.emplace(L->Handle, L);
  std::uintptr_t H = L->Handle;
  if (gLookupReplyBeforeReturn) {
    Resolve(*L);
    Complete(H, true);
    return H;
  }
  try {
    std::thread& Worker = gWorkers[H];  // the slot first: a started thread is never dropped
    Worker = std::thread([L, H] {
      ::pthread_setname_np(::pthread_self(), kLookupThreadName);
      if (const int Ms = gLookupDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
      Resolve(*L);
      std::lock_guard<std::mutex> G(gSinkLock);
      if (gSink) QMetaObject::invokeMethod(gSink, [H] { Complete(H, false); }, Qt::QueuedConnection);
    });
  } catch (...) {
    gWorkers.erase(H);
    gLookups.erase(H);
    tLastError = WSAENOBUFS;
    return 0;
  }
  return H;
}

}  // namespace

int ErrnoToWsa(int Errno) {
  switch (Errno) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    default: return WSAEINVAL;
  }
}

int WSAStartup(std::uint16_t VersionRequested, TWSAData* Data) {
  if (Data) {
    Data->Version = VersionRequested;
    Data->Description = "POSIX sockets";
  }
  return 0;
}

int WSACleanup() { return 0; }
void WSASetLastError(int Error) { tLastError = Error; }
int WSAGetLastError() { return tLastError; }

int WSAAsyncSelect(TSocket S, HWND Wnd, unsigned Msg, long Event) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  if (Msg == 0 && Event == 0) {
    E->Wnd = 0;
    E->Msg = 0;
    E->Mask = 0;
    if (E->Rd) E->Rd->setEnabled(false);
    if (E->Wr) E->Wr->setEnabled(false);
    return 0;
  }
  if (!QCoreApplication::instance()) {
    tLastError = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  E->Wnd = Wnd;
  E->Msg = Msg;
  E->Mask = Event;
  MakeNotifiers(S, *E);
  // A connected stream socket is writable now: say so, as a fresh select does.
  if (E->Type == SOCK_STREAM && !E->Listening && !E->Connecting) {
    sockaddr_in Peer{};
    socklen_t L = sizeof Peer;
    if (::getpeername(E->Fd, reinterpret_cast<sockaddr*>(&Peer), &L) == 0) E->WriteWanted = true;
  }
  ArmRead(*E);
  ArmWrite(*E);
  return 0;
}

std::uintptr_t WSAAsyncGetHostByName(HWND Wnd, unsigned Msg, const char* Name, THostEnt* Buf) {
  if (!Name) {
    tLastError = WSAEFAULT;
    return 0;
  }
  auto L = std::make_shared<TLookup>();
  L->Wnd = Wnd;
  L->Msg = Msg;
  L->Buf = Buf;
  L->Name = Name;
  return StartLookup(L);
}

std::uintptr_t WSAAsyncGetHostByAddr(HWND Wnd, unsigned Msg, const char* Addr, int Len, int Type,
                                     THostEnt* Buf) {
  if (!Addr || Len != 4 || Type != AF_INET) {
    tLastError = WSAEINVAL;
    return 0;
  }
  auto L = std::make_shared<TLookup>();
  L->Wnd = Wnd;
  L->Msg = Msg;
  L->Buf = Buf;
  L->Reverse = true;
  std::memcpy(&L->Addr, Addr, 4);
  return StartLookup(L);
}

int WSACancelAsyncRequest(std::uintptr_t Handle) {
  if (gLookups.erase(Handle) == 0) {
    tLastError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  return 0;
}

void ShutdownLookupsAndSockets() {
  QObject* Sink = nullptr;
  {
    std::lock_guard<std::mutex> G(gSinkLock);
    Sink = gSink;
  }
  delete Sink;  // replies already posted to it go with it; later ones find no sink
  gLookups.clear();
  // A lookup inside the resolver cannot be interrupted: wait for it.
  for (auto& [Handle, Worker] : gWorkers)
    if (Worker.joinable()) Worker.join();
  gWorkers.clear();
  for (auto& [S, E] : gSockets) {
    E->Rd.reset();  // notifiers go first: never watch a closed descriptor
    E->Wr.reset();
    ::close(E->Fd);
  }
  gSockets.clear();
}

int RunningLookupThreads() { return static_cast<int>(gWorkers.size()); }

void SetLookupReplyBeforeReturnForTesting(bool On) { gLookupReplyBeforeReturn = On; }
void SetLookupDelayForTesting(int Ms) { gLookupDelayMs = Ms; }
void SetSendRefusedForTesting(bool On) { gSendRefused = On; }

bool gethostbyname(const char* Name, THostEnt& Out) {
  Out = THostEnt{};
  int Err = 0;
  ResolveForward(Name ? Name : "", Out, Err);
  if (Err) {
    tLastError = Err;
    return false;
  }
  return true;
}

bool getservbyname(const char* Name, const char* Proto, std::uint16_t& PortNetOrder) {
  servent Se{}, *Res = nullptr;
  char Buf[1024];
  if (::getservbyname_r(Name, Proto, &Se, Buf, sizeof Buf, &Res) != 0 || !Res) {
    tLastError = WSANO_DATA;
    return false;
  }
  PortNetOrder = static_cast<std::uint16_t>(Res->s_port);
  return true;
}

bool getprotobyname(const char* Name, int& Proto) {
  protoent Pe{}, *Res = nullptr;
  char Buf[1024];
  if (::getprotobyname_r(Name, &Pe, Buf, sizeof Buf, &Res) != 0 || !Res) {
    tLastError = WSANO_DATA;
    return false;
  }
  Proto = Res->p_proto;
  return true;
}

std::uint32_t inet_addr(const char* Text) {
  if (!Text) return INADDR_NONE_;
  in_addr A{};
  // inet_aton takes the old forms (octal, fewer parts) the old library took.
  if (::inet_aton(Text, &A) == 0) return INADDR_NONE_;
  return A.s_addr;
}

std::string inet_ntoa(std::uint32_t AddrNetOrder) {
  char Buf[INET_ADDRSTRLEN];
  in_addr A{};
  A.s_addr = AddrNetOrder;
  ::inet_ntop(AF_INET, &A, Buf, sizeof Buf);
  return Buf;
}

std::uint16_t htons(std::uint16_t V) { return ::htons(V); }
std::uint16_t ntohs(std::uint16_t V) { return ::ntohs(V); }

TSocket socket(int Af, int Type, int Protocol) {
  int Fd = ::socket(Af, Type, Protocol);
  if (Fd < 0) {
    Fail(errno);
    return INVALID_SOCKET;
  }
  return Adopt(Fd, Type);
}

int bind(TSocket S, const sockaddr* Name, int NameLen) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  if (::bind(E->Fd, Name, static_cast<socklen_t>(NameLen)) != 0) return Fail(errno);
  return 0;
}

int listen(TSocket S, int Backlog) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  if (::listen(E->Fd, Backlog) != 0) return Fail(errno);
  E->Listening = true;
  ArmRead(*E);
  return 0;
}

TSocket accept(TSocket S, sockaddr* Addr, int* AddrLen) {
  TEntry* E = Find(S);
  if (!E) return INVALID_SOCKET;
  socklen_t L = AddrLen ? static_cast<socklen_t>(*AddrLen) : 0;
  int Fd = ::accept(E->Fd, Addr, AddrLen ? &L : nullptr);
  int Err = errno;
  ArmRead(*E);
  if (Fd < 0) {
    Fail(Err);
    return INVALID_SOCKET;
  }
  if (AddrLen) *AddrLen = static_cast<int>(L);
  return Adopt(Fd, SOCK_STREAM);
}

int connect(TSocket S, const sockaddr* Name, int NameLen) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  int Rc = ::connect(E->Fd, Name, static_cast<socklen_t>(NameLen));
  if (E->Type != SOCK_STREAM) {
    if (Rc != 0) return Fail(errno);
    return 0;
  }
  if (Rc != 0 && errno != EINPROGRESS) return Fail(errno);
  // Like the old library, a stream connect never completes inside the call:
  // the outcome comes as a connect notification.
  E->Connecting = true;
  if (E->Rd) E->Rd->setEnabled(false);
  ArmWrite(*E);
  tLastError = WSAEWOULDBLOCK;
  return SOCKET_ERROR;
}

int closesocket(TSocket S) {
  auto It = gSockets.find(S);
  if (It == gSockets.end()) {
    tLastError = WSAENOTSOCK;
    return SOCKET_ERROR;
  }
  int Fd = It->second->Fd;
  gSockets.erase(It);  // notifiers go first: never watch a closed descriptor
  if (::close(Fd) != 0 && errno != EINTR) return Fail(errno);
  return 0;
}

int shutdown(TSocket S, int How) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  if (::shutdown(E->Fd, How) != 0) return Fail(errno);
  return 0;
}

int send(TSocket S, const void* Buf, int Len, int Flags) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  if (Len < 0) {
    tLastError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  if (gSendRefused && E->Type == SOCK_STREAM) {
    E->WriteWanted = true;
    ArmWrite(*E);
    tLastError = WSAEWOULDBLOCK;
    return SOCKET_ERROR;
  }
  ssize_t N = ::send(E->Fd, Buf, static_cast<size_t>(Len), Flags | MSG_NOSIGNAL | MSG_DONTWAIT);
  if (N < 0) {
    int Err = errno;
    if (Err == EAGAIN || Err == EWOULDBLOCK) {
      E->WriteWanted = true;
      ArmWrite(*E);
    }
    return Fail(Err);
  }
  if (N < Len) {
    // A partial send means the socket is full: say when it drains.
    E->WriteWanted = true;
    ArmWrite(*E);
  }
  return static_cast<int>(N);
}

int WSASend(TSocket S, const TWSABuf* Bufs, int Count, int Flags) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  if (Count <= 0 || Count > IOV_MAX || !Bufs) {
    tLastError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  if (gSendRefused && E->Type == SOCK_STREAM) {
    E->WriteWanted = true;
    ArmWrite(*E);
    tLastError = WSAEWOULDBLOCK;
    return SOCKET_ERROR;
  }
  iovec Iov[IOV_MAX];
  size_t Total = 0;
  for (int I = 0; I < Count; ++I) {
    Iov[I].iov_base = const_cast<char*>(Bufs[I].Buf);
    Iov[I].iov_len = static_cast<size_t>(Bufs[I].Len < 0 ? 0 : Bufs[I].Len);
    Total += Iov[I].iov_len;
  }
  msghdr M{};
  M.msg_iov = Iov;
  M.msg_iovlen = static_cast<size_t>(Count);
  ssize_t N = ::sendmsg(E->Fd, &M, Flags | MSG_NOSIGNAL | MSG_DONTWAIT);
  if (N < 0) {
    int Err = errno;
    if (Err == EAGAIN || Err == EWOULDBLOCK) {
      E->WriteWanted = true;
      ArmWrite(*E);
    }
    return Fail(Err);
  }
  if (static_cast<size_t>(N) < Total) {
    E->WriteWanted = true;
    ArmWrite(*E);
  }
  return static_cast<int>(N);
}

int sendto(TSocket S, const void* Buf, int Len, int Flags, const sockaddr* To, int ToLen) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  ssize_t N = ::sendto(E->Fd, Buf, static_cast<size_t>(Len < 0 ? 0 : Len),
                       Flags | MSG_NOSIGNAL | MSG_DONTWAIT, To, static_cast<socklen_t>(ToLen));
  if (N < 0) {
    int Err = errno;
    if (Err == EAGAIN || Err == EWOULDBLOCK) {
      E->WriteWanted = true;
      ArmWrite(*E);
    }
    return Fail(Err);
  }
  return static_cast<int>(N);
}

int recv(TSocket S, void* Buf, int Len, int Flags) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  if (!ReadAheadSocket(*E) || (Flags & MSG_OOB)) {
    ssize_t N = ::recv(E->Fd, Buf, static_cast<size_t>(Len < 0 ? 0 : Len), Flags | MSG_DONTWAIT);
    int Err = errno;
    ArmRead(*E);
    if (N < 0) return Fail(Err);
    return static_cast<int>(N);
  }
  if (E->Held == 0 && !E->Eof) {
    if (Len >= kReadAhead && !(Flags & MSG_PEEK)) {
      // A reader as large as the read-ahead gets the bytes without a copy.
      ssize_t N = ::recv(E->Fd, Buf, static_cast<size_t>(Len), MSG_DONTWAIT);
      int Err = errno;
      if (N > 0 && N < Len) QuickAck(*E);
      if (N == 0) E->Eof = true;
      ArmRead(*E);
      if (N < 0) return Fail(Err);
      return static_cast<int>(N);
    }
    ssize_t N = Fill(*E);
    if (N < 0) {
      int Err = errno;
      ArmRead(*E);
      return Fail(Err);
    }
  }
  // A zero-length read tells "would block" from "closed", as the old
  // library's did: 0 for held bytes or a close, never a byte taken.
  const int N = Len > 0 ? TakeHeld(*E, Buf, Len, (Flags & MSG_PEEK) != 0) : 0;
  if (Len <= 0) tLastError = 0;
  ArmRead(*E);
  return N;
}

int recvfrom(TSocket S, void* Buf, int Len, int Flags, sockaddr* From, int* FromLen) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  if (ReadAheadSocket(*E)) {
    // A stream has no sender address; its bytes may be held.
    if (FromLen) *FromLen = 0;
    return recv(S, Buf, Len, Flags);
  }
  socklen_t L = FromLen ? static_cast<socklen_t>(*FromLen) : 0;
  ssize_t N = ::recvfrom(E->Fd, Buf, static_cast<size_t>(Len < 0 ? 0 : Len), Flags | MSG_DONTWAIT,
                         From, FromLen ? &L : nullptr);
  int Err = errno;
  ArmRead(*E);
  if (N < 0) return Fail(Err);
  if (FromLen) *FromLen = static_cast<int>(L);
  return static_cast<int>(N);
}

int setsockopt(TSocket S, int Level, int OptName, const void* OptVal, int OptLen) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  if (::setsockopt(E->Fd, Level, OptName, OptVal, static_cast<socklen_t>(OptLen)) != 0)
    return Fail(errno);
  return 0;
}

int getsockopt(TSocket S, int Level, int OptName, void* OptVal, int* OptLen) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  socklen_t L = OptLen ? static_cast<socklen_t>(*OptLen) : 0;
  if (::getsockopt(E->Fd, Level, OptName, OptVal, &L) != 0) return Fail(errno);
  if (OptLen) *OptLen = static_cast<int>(L);
  return 0;
}

int ioctlsocket(TSocket S, unsigned long Cmd, unsigned long* Arg) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  if (Cmd != FIONREAD_ || !Arg) {
    tLastError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  if (ReadAheadSocket(*E)) {
    // As the old library's answer: what one recv gives now. A read into the
    // read-ahead costs the same call as the query and saves the next one.
    if (E->Held == 0 && !E->Eof) {
      if (Fill(*E) < 0 && !IsWouldBlock(errno)) {
        E->Eof = true;
        E->EofError = ErrnoToWsa(errno);
      }
      ArmRead(*E);
    }
    *Arg = static_cast<unsigned long>(E->Held);
    return 0;
  }
  int N = 0;
  if (::ioctl(E->Fd, FIONREAD, &N) != 0) return Fail(errno);
  *Arg = static_cast<unsigned long>(N < 0 ? 0 : N);
  return 0;
}

namespace {
// The local or the remote address of a socket, through the given POSIX call.
int SocketName(TSocket S, sockaddr* Name, int* NameLen, int (*Call)(int, sockaddr*, socklen_t*)) {
  TEntry* E = Find(S);
  if (!E) return SOCKET_ERROR;
  socklen_t L = NameLen ? static_cast<socklen_t>(*NameLen) : 0;
  if (Call(E->Fd, Name, &L) != 0) return Fail(errno);
  if (NameLen) *NameLen = static_cast<int>(L);
  return 0;
}
}  // namespace

int getsockname(TSocket S, sockaddr* Name, int* NameLen) { return SocketName(S, Name, NameLen, ::getsockname); }
int getpeername(TSocket S, sockaddr* Name, int* NameLen) { return SocketName(S, Name, NameLen, ::getpeername); }

int FileDescriptorOf(TSocket S) {
  auto It = gSockets.find(S);
  return It == gSockets.end() ? -1 : It->second->Fd;
}

void* GetProcAddress(const char* Name) {
  struct TExport {
    const char* Name;
    void* Proc;
  };
#define ZK_EXPORT(Ret, Name, Params, Args) {#Name, reinterpret_cast<void*>(&Name)},
  static const TExport kExports[] = {ZK_WINSOCK_FUNCTIONS(ZK_EXPORT)};
#undef ZK_EXPORT
  if (!Name) return nullptr;
  for (const auto& X : kExports)
    if (std::strcmp(X.Name, Name) == 0) return X.Proc;
  return nullptr;
}

}  // namespace winsock
