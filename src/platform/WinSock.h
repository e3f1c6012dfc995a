#pragma once
// The socket library the socket component was written for, over POSIX
// sockets on the Qt event loop: non-blocking sockets, error codes 10004 to
// 11004 in a per-thread last error, readiness delivered as one posted message
// per notification, and asynchronous name lookups answered by message.
//
// Socket handles are small integers of their own, never reused, so that a
// notification still queued for a closed socket cannot reach a newer one
// that got the same file descriptor.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

// glibc may define these as macros; the library below has functions of the same names.
#undef htons
#undef ntohs
#include <vector>

#include "platform/Messages.h"

namespace winsock {

using TSocket = std::int32_t;
constexpr TSocket INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
constexpr std::uint32_t INADDR_NONE_ = 0xFFFFFFFFu;

// Event bits of a readiness notification.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr unsigned long FIONREAD_ = 0x4004667F;

enum : int {
  WSAEINTR = 10004, WSAEBADF = 10009, WSAEACCES = 10013, WSAEFAULT = 10014,
  WSAEINVAL = 10022, WSAEMFILE = 10024, WSAEWOULDBLOCK = 10035, WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037, WSAENOTSOCK = 10038, WSAEDESTADDRREQ = 10039, WSAEMSGSIZE = 10040,
  WSAEPROTOTYPE = 10041, WSAENOPROTOOPT = 10042, WSAEPROTONOSUPPORT = 10043,
  WSAESOCKTNOSUPPORT = 10044, WSAEOPNOTSUPP = 10045, WSAEPFNOSUPPORT = 10046,
  WSAEAFNOSUPPORT = 10047, WSAEADDRINUSE = 10048, WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050, WSAENETUNREACH = 10051, WSAENETRESET = 10052, WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054, WSAENOBUFS = 10055, WSAEISCONN = 10056, WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058, WSAETOOMANYREFS = 10059, WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061, WSAELOOP = 10062, WSAENAMETOOLONG = 10063, WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065, WSAENOTEMPTY = 10066, WSAEPROCLIM = 10067, WSAEUSERS = 10068,
  WSAEDQUOT = 10069, WSAESTALE = 10070, WSAEREMOTE = 10071, WSASYSNOTREADY = 10091,
  WSAVERNOTSUPPORTED = 10092, WSANOTINITIALISED = 10093,
  WSAHOST_NOT_FOUND = 11001, WSATRY_AGAIN = 11002, WSANO_RECOVERY = 11003, WSANO_DATA = 11004,
};

// The socket error code for a POSIX errno value.
int ErrnoToWsa(int Errno);

// A host entry as the lookups return it. Addresses are IPv4, network order.
struct THostEnt {
  std::string Name;
  std::vector<std::string> Aliases;
  std::vector<std::uint32_t> Addrs;
};

struct TWSAData {
  std::uint16_t Version = 0;
  std::string Description;
};

// A buffer of a gathered send.
struct TWSABuf {
  int Len;
  const char* Buf;
};

// The functions the library exports by name, one entry each:
// X(return type, name, (parameters), (arguments)). The declarations below,
// the by-name export table and the binding's cache and wrappers are all made
// from this one list, so the library and its binding cannot drift apart.
//
// WSAAsyncSelect: readiness as messages: word parameter = socket, low 16 bits
// of the long parameter = one event bit, high 16 bits = error. Message 0 and
// mask 0 stop delivery. Read is re-armed by a receive, accept by an accept,
// write after a send that would block; connect and close are delivered once
// each, close only after the buffered data has been read.
//
// WSAAsyncGetHostByName/ByAddr: asynchronous lookups. The reply message
// carries the request handle in the word parameter and the error in the high
// 16 bits of the long parameter; the host entry is written to *Buf before the
// reply is posted, so *Buf must live until the reply or a successful cancel.
// 0 when the lookup cannot start.
//
// gethostbyname, getservbyname, getprotobyname: blocking lookups; false with
// the last error set when nothing is found.
//
// WSASend: a gathered send of several buffers in one call; same results as send.
#define ZK_WINSOCK_FUNCTIONS(X)                                                                    \
  X(int, WSAStartup, (std::uint16_t VersionRequested, winsock::TWSAData* Data),                    \
    (VersionRequested, Data))                                                                      \
  X(int, WSACleanup, (), ())                                                                       \
  X(void, WSASetLastError, (int Error), (Error))                                                   \
  X(int, WSAGetLastError, (), ())                                                                  \
  X(int, WSAAsyncSelect, (winsock::TSocket S, HWND Wnd, unsigned Msg, long Event),                 \
    (S, Wnd, Msg, Event))                                                                          \
  X(std::uintptr_t, WSAAsyncGetHostByName,                                                         \
    (HWND Wnd, unsigned Msg, const char* Name, winsock::THostEnt* Buf), (Wnd, Msg, Name, Buf))     \
  X(std::uintptr_t, WSAAsyncGetHostByAddr,                                                         \
    (HWND Wnd, unsigned Msg, const char* Addr, int Len, int Type, winsock::THostEnt* Buf),         \
    (Wnd, Msg, Addr, Len, Type, Buf))                                                              \
  X(int, WSACancelAsyncRequest, (std::uintptr_t Handle), (Handle))                                 \
  X(bool, gethostbyname, (const char* Name, winsock::THostEnt& Out), (Name, Out))                  \
  X(bool, getservbyname, (const char* Name, const char* Proto, std::uint16_t& PortNetOrder),       \
    (Name, Proto, PortNetOrder))                                                                   \
  X(bool, getprotobyname, (const char* Name, int& Proto), (Name, Proto))                           \
  X(std::uint32_t, inet_addr, (const char* Text), (Text))                                          \
  X(std::string, inet_ntoa, (std::uint32_t AddrNetOrder), (AddrNetOrder))                          \
  X(std::uint16_t, htons, (std::uint16_t V), (V))                                                  \
  X(std::uint16_t, ntohs, (std::uint16_t V), (V))                                                  \
  X(winsock::TSocket, socket, (int Af, int Type, int Protocol), (Af, Type, Protocol))              \
  X(int, bind, (winsock::TSocket S, const sockaddr* Name, int NameLen), (S, Name, NameLen))        \
  X(int, listen, (winsock::TSocket S, int Backlog), (S, Backlog))                                  \
  X(winsock::TSocket, accept, (winsock::TSocket S, sockaddr* Addr, int* AddrLen),                  \
    (S, Addr, AddrLen))                                                                            \
  X(int, connect, (winsock::TSocket S, const sockaddr* Name, int NameLen), (S, Name, NameLen))     \
  X(int, closesocket, (winsock::TSocket S), (S))                                                   \
  X(int, shutdown, (winsock::TSocket S, int How), (S, How))                                        \
  X(int, send, (winsock::TSocket S, const void* Buf, int Len, int Flags), (S, Buf, Len, Flags))    \
  X(int, WSASend, (winsock::TSocket S, const winsock::TWSABuf* Bufs, int Count, int Flags),        \
    (S, Bufs, Count, Flags))                                                                       \
  X(int, sendto,                                                                                   \
    (winsock::TSocket S, const void* Buf, int Len, int Flags, const sockaddr* To, int ToLen),      \
    (S, Buf, Len, Flags, To, ToLen))                                                               \
  X(int, recv, (winsock::TSocket S, void* Buf, int Len, int Flags), (S, Buf, Len, Flags))          \
  X(int, recvfrom,                                                                                 \
    (winsock::TSocket S, void* Buf, int Len, int Flags, sockaddr* From, int* FromLen),             \
    (S, Buf, Len, Flags, From, FromLen))                                                           \
  X(int, setsockopt, (winsock::TSocket S, int Level, int OptName, const void* OptVal, int OptLen), \
    (S, Level, OptName, OptVal, OptLen))                                                           \
  X(int, getsockopt, (winsock::TSocket S, int Level, int OptName, void* OptVal, int* OptLen),      \
    (S, Level, OptName, OptVal, OptLen))                                                           \
  X(int, ioctlsocket, (winsock::TSocket S, unsigned long Cmd, unsigned long* Arg), (S, Cmd, Arg))  \
  X(int, getsockname, (winsock::TSocket S, sockaddr* Name, int* NameLen), (S, Name, NameLen))      \
  X(int, getpeername, (winsock::TSocket S, sockaddr* Name, int* NameLen), (S, Name, NameLen))

#define ZK_WINSOCK_DECLARE(Ret, Name, Params, Args) Ret Name Params;
ZK_WINSOCK_FUNCTIONS(ZK_WINSOCK_DECLARE)
#undef ZK_WINSOCK_DECLARE

// Before the code behind the library is unloaded: destroys the object that
// carries lookup replies to the GUI thread, forgets pending lookups (no reply
// follows), waits for the lookup threads still resolving, and closes every
// socket still open. Later calls start afresh.
void ShutdownLookupsAndSockets();
// Lookup threads not yet joined (for tests and diagnostics); each runs under
// this thread name.
int RunningLookupThreads();
constexpr const char* kLookupThreadName = "zk-lookup";

// Test seam: lookups resolve inside the call and their reply is handled
// before the call returns, as a fast reply on the old platform could be.
void SetLookupReplyBeforeReturnForTesting(bool On);
// Test seam: a lookup thread waits this long before it asks the resolver, as
// a slow name server would make it.
void SetLookupDelayForTesting(int Ms);
// Test seam: send() takes nothing and fails with WSAEWOULDBLOCK.
void SetSendRefusedForTesting(bool On);

// The file descriptor behind a handle, -1 when there is none (tests only).
int FileDescriptorOf(TSocket S);

// The library's exported functions by name, as the binding looks them up;
// nullptr for a name the library does not have.
void* GetProcAddress(const char* Name);

}  // namespace winsock
