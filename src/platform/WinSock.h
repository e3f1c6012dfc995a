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

int WSAStartup(std::uint16_t VersionRequested, TWSAData* Data);
int WSACleanup();
void WSASetLastError(int Error);
int WSAGetLastError();

// Readiness as messages: word parameter = socket, low 16 bits of the long
// parameter = one event bit, high 16 bits = error. Message 0 and mask 0 stop
// delivery. Read is re-armed by a receive, accept by an accept, write after a
// send that would block; connect and close are delivered once each, close
// only after the buffered data has been read.
int WSAAsyncSelect(TSocket S, HWND Wnd, unsigned Msg, long Event);

// Asynchronous lookups. The reply message carries the request handle in the
// word parameter and the error in the high 16 bits of the long parameter; the
// host entry is written to *Buf before the reply is posted, so *Buf must live
// until the reply or a successful cancel. 0 when the lookup cannot start.
std::uintptr_t WSAAsyncGetHostByName(HWND Wnd, unsigned Msg, const char* Name, THostEnt* Buf);
std::uintptr_t WSAAsyncGetHostByAddr(HWND Wnd, unsigned Msg, const char* Addr, int Len, int Type,
                                     THostEnt* Buf);
int WSACancelAsyncRequest(std::uintptr_t Handle);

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
// Test seam: send() takes nothing and fails with WSAEWOULDBLOCK.
void SetSendRefusedForTesting(bool On);

// Blocking lookups; false with the last error set when nothing is found.
bool gethostbyname(const char* Name, THostEnt& Out);
bool getservbyname(const char* Name, const char* Proto, std::uint16_t& PortNetOrder);
bool getprotobyname(const char* Name, int& Proto);

std::uint32_t inet_addr(const char* Text);
std::string inet_ntoa(std::uint32_t AddrNetOrder);
std::uint16_t htons(std::uint16_t V);
std::uint16_t ntohs(std::uint16_t V);

TSocket socket(int Af, int Type, int Protocol);
int bind(TSocket S, const sockaddr* Name, int NameLen);
int listen(TSocket S, int Backlog);
TSocket accept(TSocket S, sockaddr* Addr, int* AddrLen);
int connect(TSocket S, const sockaddr* Name, int NameLen);
int closesocket(TSocket S);
int shutdown(TSocket S, int How);
int send(TSocket S, const void* Buf, int Len, int Flags);
// A gathered send of several buffers in one call; same results as send.
struct TWSABuf {
  int Len;
  const char* Buf;
};
int WSASend(TSocket S, const TWSABuf* Bufs, int Count, int Flags);
int sendto(TSocket S, const void* Buf, int Len, int Flags, const sockaddr* To, int ToLen);
int recv(TSocket S, void* Buf, int Len, int Flags);
int recvfrom(TSocket S, void* Buf, int Len, int Flags, sockaddr* From, int* FromLen);
int setsockopt(TSocket S, int Level, int OptName, const void* OptVal, int OptLen);
int getsockopt(TSocket S, int Level, int OptName, void* OptVal, int* OptLen);
int ioctlsocket(TSocket S, unsigned long Cmd, unsigned long* Arg);
int getsockname(TSocket S, sockaddr* Name, int* NameLen);
int getpeername(TSocket S, sockaddr* Name, int* NameLen);

// The file descriptor behind a handle, -1 when there is none (tests only).
int FileDescriptorOf(TSocket S);

// The library's exported functions by name, as the binding looks them up;
// nullptr for a name the library does not have.
void* GetProcAddress(const char* Name);

}  // namespace winsock
