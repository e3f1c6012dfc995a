#pragma once
// The socket library binding: the library is loaded and started on first
// use, each function is looked up by name and cached, and everything is
// unloaded with the last socket object. Beside it, the resolvers that turn
// host, port and protocol texts into numbers, and the socket error texts.

#include <cstdint>
#include <string>

#include "platform/Component.h"
#include "platform/TextTrim.h"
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

// The binding: one function per entry of the library's list, of the same
// name and signature, calling through the cache (the library is loaded on
// the first call). The socket classes call the library only through these;
// winsock:: is the library itself.
namespace wsbinding {
#define ZK_BINDING_DECLARE(Ret, Name, Params, Args) Ret Name Params;
ZK_WINSOCK_FUNCTIONS(ZK_BINDING_DECLARE)
#undef ZK_BINDING_DECLARE
}  // namespace wsbinding

// Resolvers: raise ESocketException on failure.
std::uint32_t WSocketResolveHost(const std::string& HostText);  // network order
std::uint16_t WSocketResolvePort(const std::string& Port, const std::string& Proto);  // host order
int WSocketResolveProto(const std::string& Proto);
bool IsDottedAddress(const std::string& S);
std::string SocketErrorText(int Code);
