/*
 * Reaches the socket library through a table of cached function pointers. Each wsbinding wrapper,
 * generated from ZK_WINSOCK_FUNCTIONS, looks up its procedure on first use through
 * SocketLibraryProc, which also starts the library when it is not started. UnloadSocketLibrary
 * cleans up and clears the table, so the next wrapper call looks its procedure up again and
 * restarts the library. The rest turns host, port and protocol text into numbers, throwing
 * ESocketException with the offending text, and maps error codes to messages.
 */
#include "net/WSocketBinding.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

std::int32_t WSocketGCount = 0;

namespace {

// The library our sockets come from; it lives in the process, so loading it
// is starting it.
constexpr const char* kLibraryName = "libc sockets";

bool gLoaded = false;
// Only ever increases, so it counts starts across unloads rather than current users.
int gLoadCount = 0;
winsock::TWSAData gStartup;

struct TProcs {
// One pointer per listed function, typed like its declaration, null until first looked up.
#define ZK_FIELD(Ret, Name, Params, Args) decltype(&winsock::Name) Name = nullptr;
  ZK_WINSOCK_FUNCTIONS(ZK_FIELD)
#undef ZK_FIELD
};
TProcs gProcs;

template <class P>
P Lookup(P& Cache, const char* Name) {
  // A failed lookup throws before Cache is set, so a later call tries again.
  if (!Cache) Cache = reinterpret_cast<P>(SocketLibraryProc(Name));
  return Cache;
}

}  // namespace

void* SocketLibraryProc(const std::string& Name) {
  // The first call after process start or after UnloadSocketLibrary starts the library; an empty
  // Name does only that and returns nullptr.
  if (!gLoaded) {
    gLoaded = true;
    ++gLoadCount;
    int R = winsock::WSAStartup(0x0101, &gStartup);
    if (R != 0) {
      char Buf[128];
      std::snprintf(Buf, sizeof Buf, "%s: WSAStartup error #%d", kLibraryName, R);
      throw ESocketException(Buf);
    }
  }
  if (Name.empty()) return nullptr;
  void* P = winsock::GetProcAddress(Name.c_str());
  if (!P)
    throw ESocketException("Procedure " + Name + " not found in " + kLibraryName + " Error #" +
                           std::to_string(ENOENT));
  return P;
}

void UnloadSocketLibrary() {
  if (!gLoaded) return;
  // Uses the cached pointer when WSACleanup was already looked up, otherwise calls it directly.
  if (gProcs.WSACleanup)
    gProcs.WSACleanup();
  else
    winsock::WSACleanup();
  gLoaded = false;
  // Clearing the cache is what makes every wrapper look its procedure up again, and so start the
  // library again.
  gProcs = TProcs{};
}

bool SocketLibraryLoaded() { return gLoaded; }
int SocketLibraryLoadCount() { return gLoadCount; }

namespace wsbinding {
// Each wrapper keeps the declared signature and forwards its arguments to the cached pointer.
#define ZK_WRAPPER(Ret, Name, Params, Args) \
  Ret Name Params { return Lookup(gProcs.Name, #Name) Args; }
ZK_WINSOCK_FUNCTIONS(ZK_WRAPPER)
#undef ZK_WRAPPER
}  // namespace wsbinding

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Leading spaces, then decimal digits up to the first non-digit; wraps like
// the old 32-bit arithmetic instead of trapping.
std::uint32_t DecimalPrefix(const std::string& S) {
  size_t I = 0;
  while (I < S.size() && S[I] == ' ') ++I;
  std::uint32_t V = 0;
  while (I < S.size() && IsDigit(S[I])) V = V * 10u + static_cast<std::uint32_t>(S[I++] - '0');
  return V;
}

// F must take a string and then an int; longer output is cut at 599 characters.
std::string Fmt(const char* F, const std::string& A, int N) {
  char Buf[600];
  std::snprintf(Buf, sizeof Buf, F, A.c_str(), N);
  return Buf;
}

}  // namespace

bool IsDottedAddress(const std::string& S) {
  size_t I = 0;
  const size_t N = S.size();
  while (I < N && S[I] == ' ') ++I;
  if (I < N && S[I] == '.') return false;
  int Dots = 0;
  std::uint32_t Group = 0;
  for (; I < N; ++I) {
    char C = S[I];
    if (IsDigit(C)) {
      Group = Group * 10 + static_cast<std::uint32_t>(C - '0');
      if (Group > 0xFFFFFF) Group = 0xFFFFFF;  // stays above 255 without wrapping
    } else if (C == '.') {
      // Each dot needs a digit right after it, which rules out empty groups and a trailing dot.
      if (++Dots > 3 || Group > 255 || I + 1 >= N || !IsDigit(S[I + 1])) return false;
      Group = 0;
    } else if (C == ' ') {
      while (I < N && S[I] == ' ') ++I;
      if (I < N) return false;
      break;
    } else {
      return false;
    }
  }
  return Dots == 3 && Group <= 255;
}

std::uint32_t WSocketResolveHost(const std::string& HostText) {
  // The length is checked on the untrimmed text; the dotted test also tolerates the spaces, but
  // inet_addr gets the trimmed name.
  if (HostText.empty() || HostText.size() > 256)
    throw ESocketException("WSocketResolveHost: '" + HostText + "' Invalid Hostname.");
  std::string Name = TrimText(HostText);
  if (IsDottedAddress(HostText)) {
    std::uint32_t A = wsbinding::inet_addr(Name.c_str());
    // inet_addr returns the same value for failure as for the broadcast address, so only that
    // exact text is let through.
    if (A == winsock::INADDR_NONE_ && Name != "255.255.255.255")
      throw ESocketException("WSocketResolveHost: '" + HostText + "' Invalid IP address.");
    return A;
  }
  winsock::THostEnt E;
  if (!wsbinding::gethostbyname(Name.c_str(), E) || E.Addrs.empty())
    throw ESocketException(Fmt("WSocketResolveHost: Cannot convert host address '%s', Error #%d",
                               HostText, wsbinding::WSAGetLastError()));
  // Only the first address found is returned.
  return E.Addrs.front();
}

std::uint16_t WSocketResolvePort(const std::string& Port, const std::string& Proto) {
  if (Port.empty() || Port.size() >= 32) throw ESocketException("WSocketResolvePort: Invalid Port.");
  if (Proto.empty() || Proto.size() >= 32) throw ESocketException("WSocketResolvePort: Invalid Proto.");
  // Text starting with a digit is read as a number and cut to 16 bits, so "70000" gives 4464.
  if (IsDigit(Port[0])) return static_cast<std::uint16_t>(DecimalPrefix(Port));
  std::string P = TrimText(Port), Pr = TrimText(Proto);
  std::uint16_t NetPort = 0;
  // A protocol that is all spaces trims to empty and is passed as nullptr.
  if (!wsbinding::getservbyname(P.c_str(), Pr.empty() ? nullptr : Pr.c_str(), NetPort))
    throw ESocketException(
        Fmt("WSocketResolvePort: Cannot convert port '%s', Error #%d", Port, wsbinding::WSAGetLastError()));
  // The service lookup yields network order; the result is converted to host order like the
  // numeric path.
  return wsbinding::ntohs(NetPort);
}

int WSocketResolveProto(const std::string& Proto) {
  if (Proto.empty() || Proto.size() >= 32)
    throw ESocketException("WSocketResolveProto: Invalid Protocol.");
  std::string P = TrimText(Proto);
  if (!P.empty() && IsDigit(P[0])) return static_cast<int>(DecimalPrefix(P));
  // The name service reads its configuration afresh on every lookup, so the
  // numbers found are kept; plain storage, used on the GUI thread only, so
  // nothing is left to run when the plug-in is unloaded.
  struct TProtoEntry {
    char Name[32];
    int Number;
  };
  // Function-local statics of plain type, so nothing has to be destroyed on unload; up to 8 names
  // of at most 31 characters are kept, and further lookups still work without being kept.
  static TProtoEntry Known[8];
  static std::size_t KnownCount = 0;
  for (std::size_t I = 0; I < KnownCount; ++I)
    if (P == Known[I].Name) return Known[I].Number;
  int Number = 0;
  if (!wsbinding::getprotobyname(P.c_str(), Number))
    throw ESocketException(Fmt("WSocketResolveProto: Cannot convert protocol '%s', Error #%d", P,
                               wsbinding::WSAGetLastError()));
  if (KnownCount < std::size(Known) && P.size() < sizeof Known[0].Name) {
    std::memcpy(Known[KnownCount].Name, P.c_str(), P.size() + 1);
    Known[KnownCount].Number = Number;
    ++KnownCount;
  }
  return Number;
}

// Codes outside the table give "Not a WinSock error"; 0 gives "No Error".
std::string SocketErrorText(int Code) {
  switch (Code) {
    case 0: return "No Error";
    case 10004: return "Interrupted system call";
    case 10009: return "Bad file number";
    case 10013: return "Permission denied";
    case 10014: return "Bad address";
    case 10022: return "Invalid argument";
    case 10024: return "Too many open files";
    case 10035: return "Operation would block";
    case 10036: return "Operation now in progress";
    case 10037: return "Operation already in progress";
    case 10038: return "Socket operation on non-socket";
    case 10039: return "Destination address required";
    case 10040: return "Message too long";
    case 10041: return "Protocol wrong type for socket";
    case 10042: return "Protocol not available";
    case 10043: return "Protocol not supported";
    case 10044: return "Socket type not supported";
    case 10045: return "Operation not supported on socket";
    case 10046: return "Protocol family not supported";
    case 10047: return "Address family not supported by protocol family";
    case 10048: return "Address already in use";
    case 10049: return "Address not available";
    case 10050: return "Network is down";
    case 10051: return "Network is unreachable";
    case 10052: return "Network dropped connection on reset";
    case 10053: return "Connection aborted";
    case 10054: return "Connection reset by peer";
    case 10055: return "No buffer space available";
    case 10056: return "Socket is already connected";
    case 10057: return "Socket is not connected";
    case 10058: return "Can't send after socket shutdown";
    case 10059: return "Too many references: can't splice";
    case 10060: return "Connection timed out";
    case 10061: return "Connection refused";
    case 10062: return "Too many levels of symbolic links";
    case 10063: return "File name too long";
    case 10064: return "Host is down";
    case 10065: return "No route to host";
    case 10066: return "Directory not empty";
    case 10067: return "Too many processes";
    case 10068: return "Too many users";
    case 10069: return "Disc quota exceeded";
    case 10070: return "Stale NFS file handle";
    case 10071: return "Too many levels of remote in path";
    case 10091: return "Network sub-system is unusable";
    case 10092: return "WinSock DLL cannot support this application";
    case 10093: return "WinSock not initialized";
    case 11001: return "Host not found";
    case 11002: return "Non-authoritative host not found";
    case 11003: return "Non-recoverable error";
    case 11004: return "No Data";
    default: return "Not a WinSock error";
  }
}
