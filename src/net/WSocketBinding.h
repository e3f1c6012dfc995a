#pragma once
// The socket library binding: the library is loaded and started on first
// use, each function is looked up by name and cached, and everything is
// unloaded with the last socket object. Beside it, the resolvers that turn
// host, port and protocol texts into numbers, and the socket error texts.

#include <cstdint>
#include <string>

#include "platform/Component.h"
#include "platform/WinSock.h"

class ESocketException : public Exception {
 public:
  using Exception::Exception;
};

using TSocket = winsock::TSocket;
using winsock::INVALID_SOCKET;
using winsock::SOCKET_ERROR;

// Loads and starts the library when needed, then returns the named function;
// an empty name returns nullptr (after loading). Raises ESocketException.
void* SocketLibraryProc(const std::string& Name);
void UnloadSocketLibrary();
bool SocketLibraryLoaded();
// How many times the library has been loaded in this process.
int SocketLibraryLoadCount();

// Live socket objects in the process; the socket core keeps it.
extern std::int32_t WSocketGCount;

// Thin wrappers with the library's own names, calling through the cache.
namespace wsbinding {
int WSAStartup(std::uint16_t VersionRequested, winsock::TWSAData* Data);
int WSACleanup();
void WSASetLastError(int Error);
int WSAGetLastError();
int WSAAsyncSelect(TSocket S, HWND Wnd, unsigned Msg, long Event);
std::uintptr_t WSAAsyncGetHostByName(HWND Wnd, unsigned Msg, const char* Name, winsock::THostEnt* Buf);
std::uintptr_t WSAAsyncGetHostByAddr(HWND Wnd, unsigned Msg, const char* Addr, int Len, int Type,
                                     winsock::THostEnt* Buf);
int WSACancelAsyncRequest(std::uintptr_t Handle);
bool gethostbyname(const char* Name, winsock::THostEnt& Out);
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
int WSASend(TSocket S, const winsock::TWSABuf* Bufs, int Count, int Flags);
int sendto(TSocket S, const void* Buf, int Len, int Flags, const sockaddr* To, int ToLen);
int recv(TSocket S, void* Buf, int Len, int Flags);
int recvfrom(TSocket S, void* Buf, int Len, int Flags, sockaddr* From, int* FromLen);
int setsockopt(TSocket S, int Level, int OptName, const void* OptVal, int OptLen);
int ioctlsocket(TSocket S, unsigned long Cmd, unsigned long* Arg);
int getsockname(TSocket S, sockaddr* Name, int* NameLen);
int getpeername(TSocket S, sockaddr* Name, int* NameLen);
}  // namespace wsbinding

// Resolvers: raise ESocketException on failure.
std::uint32_t WSocketResolveHost(const std::string& HostText);  // network order
std::uint16_t WSocketResolvePort(const std::string& Port, const std::string& Proto);  // host order
int WSocketResolveProto(const std::string& Proto);
bool IsDottedAddress(const std::string& S);
// The text without leading and trailing blanks and control characters.
std::string TrimText(const std::string& S);
std::string SocketErrorText(int Code);
