// Resolvers, dotted addresses, error texts and the send buffer block.
#include "net/WSocketBinding.h"
#include "net/WSockBuf.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

namespace {

// Accepts exactly four decimal parts of at most 255 each, with leading zeros and surrounding
// spaces. It rejects empty parts, trailing dots or text, a fifth part, and a part whose digits
// overflow.
TEST(IsDottedAddress, Table) {
  struct {
    const char* Text;
    bool Dotted;
  } Cases[] = {
      {"10.1.2.3", true},   {"010.1.2.3", true},   {"  10.1.2.3", true}, {"10.1.2.3  ", true},
      {"0.0.0.0", true},    {"255.255.255.255", true},
      {"10.1.2", false},    {"10..1.2", false},    {"10.1.2.3.", false}, {"256.1.1.1", false},
      {"1.2.3.256", false}, {"1.2.3.4x", false},   {".1.2.3", false},    {"1.2.3.4 x", false},
      {"1.2.3.4.5", false}, {"host.example", false}, {"   ", false},
      {"99999999999999999999.1.1.1", false},
  };
  for (const auto& C : Cases) EXPECT_EQ(IsDottedAddress(C.Text), C.Dotted) << "'" << C.Text << "'";
}

TEST(WSocketResolvePort, Table) {
  EXPECT_EQ(WSocketResolvePort("119", "tcp"), 119);
  // Only the leading digits count: "119abc" gives 119, not an error.
  EXPECT_EQ(WSocketResolvePort("119abc", "tcp"), 119);  // decimal prefix
  EXPECT_EQ(WSocketResolvePort("nntp", "tcp"), 119);    // services database
  // Text that is not a number is trimmed and looked up in the services database.
  EXPECT_EQ(WSocketResolvePort(" nntp", "tcp"), 119);   // leading space: looked up, trimmed
  struct {
    std::string Port, Proto, Error;
  } Bad[] = {
      {"", "tcp", "WSocketResolvePort: Invalid Port."},
      {std::string(32, '1'), "tcp", "WSocketResolvePort: Invalid Port."},
      {"119", "", "WSocketResolvePort: Invalid Proto."},
      {"119", std::string(32, 't'), "WSocketResolvePort: Invalid Proto."},
      {"no-such-service", "tcp", "WSocketResolvePort: Cannot convert port 'no-such-service', Error #11004"},
  };
  for (const auto& B : Bad) {
    try {
      WSocketResolvePort(B.Port, B.Proto);
      ADD_FAILURE() << "no error for " << B.Port;
    } catch (const ESocketException& E) {
      EXPECT_EQ(E.Message(), B.Error);
    }
  }
}

TEST(WSocketResolveProto, Table) {
  EXPECT_EQ(WSocketResolveProto("tcp"), 6);
  // Names are trimmed before lookup, and a decimal protocol number is returned as is.
  EXPECT_EQ(WSocketResolveProto(" udp "), 17);
  EXPECT_EQ(WSocketResolveProto("17"), 17);
  EXPECT_THROW(WSocketResolveProto(""), ESocketException);
  EXPECT_THROW(WSocketResolveProto(std::string(32, 'x')), ESocketException);
  try {
    WSocketResolveProto("nosuchproto");
    ADD_FAILURE();
  } catch (const ESocketException& E) {
    EXPECT_EQ(E.Message(), "WSocketResolveProto: Cannot convert protocol 'nosuchproto', Error #11004");
  }
}

TEST(WSocketResolveHost, Table) {
  // Results are in network byte order, hence the htonl on the expected value.
  EXPECT_EQ(WSocketResolveHost("127.0.0.1"), htonl(0x7F000001));
  EXPECT_EQ(WSocketResolveHost(" 127.0.0.1 "), htonl(0x7F000001));
  // The all-ones address resolves to its value rather than being taken as a failure.
  EXPECT_EQ(WSocketResolveHost("255.255.255.255"), 0xFFFFFFFFu);
  EXPECT_EQ(WSocketResolveHost("localhost"), htonl(0x7F000001));
  try {
    WSocketResolveHost("");
    ADD_FAILURE();
  } catch (const ESocketException& E) {
    EXPECT_EQ(E.Message(), "WSocketResolveHost: '' Invalid Hostname.");
  }
  // Names of 257 characters are rejected before any lookup.
  EXPECT_THROW(WSocketResolveHost(std::string(257, 'a')), ESocketException);
}

TEST(SocketErrorText, Table) {
  struct {
    int Code;
    const char* Text;
  } Cases[] = {
      {0, "No Error"},
      {10004, "Interrupted system call"},
      {10035, "Operation would block"},
      {10047, "Address family not supported by protocol family"},
      {10054, "Connection reset by peer"},
      {10057, "Socket is not connected"},
      {10059, "Too many references: can't splice"},
      {10061, "Connection refused"},
      {10071, "Too many levels of remote in path"},
      {10093, "WinSock not initialized"},
      {11001, "Host not found"},
      {11004, "No Data"},
      {12345, "Not a WinSock error"},
      {10005, "Not a WinSock error"},
      {-1, "Not a WinSock error"},
  };
  for (const auto& C : Cases) EXPECT_EQ(SocketErrorText(C.Code), C.Text) << C.Code;
  int Known = 0;
  // Counts every code below 12000 with a real text, 0 included; 51 must match the listed table
  // exactly, so an added or dropped entry shows up here.
  for (int Code = 0; Code < 12000; ++Code) Known += SocketErrorText(Code) != "Not a WinSock error";
  EXPECT_EQ(Known, 51) << "every listed code and no other has a text";
}

TEST(TBuffer, AppendUnreadConsume) {
  TBuffer B(1514);
  std::string Data(2000, 'd');
  // Append copies only what fits and returns that count: 1514 of 2000 here.
  EXPECT_EQ(B.Append(Data.data(), 2000), 1514);
  EXPECT_EQ(B.Append(Data.data(), 1), 0) << "a full block takes nothing";
  std::int32_t Len = 0;
  ASSERT_NE(B.Unread(Len), nullptr);
  EXPECT_EQ(Len, 1514);
  EXPECT_EQ(B.Consume(1514), 1514);
  EXPECT_EQ(B.Unread(Len), nullptr);
  EXPECT_EQ(Len, 0);
  // Once every byte is consumed, both positions return to 0, so the block is filled from its start
  // again.
  EXPECT_EQ(B.ReadPos(), 0);
  EXPECT_EQ(B.WritePos(), 0);

  // A capacity of zero or below falls back to 1514.
  EXPECT_EQ(TBuffer(0).Capacity(), 1514);
  EXPECT_EQ(TBuffer(-5).Capacity(), 1514);

  TBuffer C(10);
  C.Append("abcdef", 6);
  EXPECT_EQ(C.Consume(2), 2);
  // Consume is capped at the unread count, and it returns the number of bytes actually consumed.
  EXPECT_EQ(C.Consume(100), 4) << "only the unread bytes come out";
  EXPECT_EQ(C.Consume(1), 0);
}

TEST(TBuffer, SetCapacityKeepsUnreadBytes) {
  TBuffer B(4);
  B.Append("wxyz", 4);
  B.Consume(1);
  // Growing keeps the 3 unread bytes "xyz" and leaves room for 4 more after them.
  B.SetCapacity(8);
  std::int32_t Len = 0;
  const char* P = B.Unread(Len);
  ASSERT_EQ(Len, 3);
  EXPECT_EQ(std::string(P, 3), "xyz");
  EXPECT_EQ(B.Append("1234", 4), 4);
  B.SetCapacity(2);  // never below what is held
  P = B.Unread(Len);
  EXPECT_EQ(std::string(P, static_cast<size_t>(Len)), "xyz1234");
}

// The binding and the library come from one list: every name the binding
// looks up is found, and a call through the binding reaches the library.
TEST(SocketLibrary, BindingFindsEveryListedFunction) {
  const char* Names[] = {
#define ZK_NAME(Ret, Name, Params, Args) #Name,
      ZK_WINSOCK_FUNCTIONS(ZK_NAME)
#undef ZK_NAME
  };
  for (const char* Name : Names) {
    EXPECT_NE(winsock::GetProcAddress(Name), nullptr) << Name;
    // The binding must resolve each name to the same address that the library's own lookup
    // returns.
    EXPECT_EQ(SocketLibraryProc(Name), winsock::GetProcAddress(Name)) << Name;
  }
  try {
    SocketLibraryProc("nosuchfunction");
    ADD_FAILURE() << "no error for a missing function";
  } catch (const ESocketException& E) {
    // An unknown name raises ESocketException with this message.
    EXPECT_EQ(E.Message(), "Procedure nosuchfunction not found in libc sockets Error #2");
  }

  TSocket S = wsbinding::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(S, INVALID_SOCKET);
  int Type = 0, Len = sizeof Type;
  EXPECT_EQ(wsbinding::getsockopt(S, SOL_SOCKET, SO_TYPE, &Type, &Len), 0);
  EXPECT_EQ(Type, SOCK_STREAM);
  // S + 1000 is not an open socket here, so the call fails and the last error becomes WSAENOTSOCK.
  EXPECT_EQ(wsbinding::getsockopt(S + 1000, SOL_SOCKET, SO_TYPE, &Type, &Len), SOCKET_ERROR);
  EXPECT_EQ(wsbinding::WSAGetLastError(), winsock::WSAENOTSOCK);
  wsbinding::closesocket(S);
  // The library is unloaded after the socket is closed, ending the test.
  UnloadSocketLibrary();
}

}  // namespace
