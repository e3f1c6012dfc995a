// The SOCKS request builders against the wire layouts of RFC 1928 (version 5),
// RFC 1929 (user/password) and the SOCKS 4 and 4A protocol notes.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "net/SocksRequest.h"

namespace {

// Each int becomes one char, so values up to 255 stand for single wire bytes; Bytes({4, 1}) gives
// a two-byte string.
std::string Bytes(std::initializer_list<int> L) {
  std::string S;
  for (int B : L) S += static_cast<char>(B);
  return S;
}

// The four bytes are copied in memory order, so the integer's layout in memory matches the wire on
// any host; its numeric value differs between little- and big-endian hosts.
std::uint32_t Addr(int A, int B, int C, int D) {  // network order
  const unsigned char Raw[4] = {static_cast<unsigned char>(A), static_cast<unsigned char>(B),
                                static_cast<unsigned char>(C), static_cast<unsigned char>(D)};
  std::uint32_t R;
  std::memcpy(&R, Raw, 4);
  return R;
}

// Got is built when the table is initialised, so every builder runs first and the loop then
// reports each mismatch under its Name instead of stopping at the first.
struct TCase {
  const char* Name;
  std::string Got;
  std::string Want;
};

TEST(SocksRequest, BuildsTheWireLayouts) {
  // 255 is the most a single length byte can hold; each over-the-limit case adds one byte and
  // expects the builder to return an empty string.
  const std::string U255(255, 'u'), P255(255, 'p'), H255(255, 'h');
  // Ports go out high byte first: 563 is 2 * 256 + 51, hence 2, 51, and 0xABCD gives 0xAB, 0xCD.
  // The text overload of Socks5ConnectRequest always sends address type 3 with a length byte, even
  // for dotted text, while the integer overload sends type 1.
  const TCase Cases[] = {
      // VN=4 CD=1 DSTPORT DSTIP USERID NUL
      {"v4", Socks4ConnectRequest(119, Addr(127, 0, 0, 1), "fred"),
       Bytes({4, 1, 0, 119, 127, 0, 0, 1}) + "fred" + Bytes({0})},
      {"v4 no user, high port", Socks4ConnectRequest(0xABCD, Addr(10, 1, 2, 3), ""),
       Bytes({4, 1, 0xAB, 0xCD, 10, 1, 2, 3, 0})},
      // 4A: DSTIP 0.0.0.x with x nonzero, the host name after the user id's NUL
      {"v4a", Socks4AConnectRequest(563, "fred", "news.example"),
       Bytes({4, 1, 2, 51, 0, 0, 0, 1}) + "fred" + Bytes({0}) + "news.example" + Bytes({0})},
      {"v4a no user", Socks4AConnectRequest(119, "", "h"), Bytes({4, 1, 0, 119, 0, 0, 0, 1, 0, 'h', 0})},
      // VER NMETHODS METHODS
      {"v5 methods, none", Socks5MethodRequest(false), Bytes({5, 1, 0})},
      {"v5 methods, user/password", Socks5MethodRequest(true), Bytes({5, 1, 2})},
      // VER=1 ULEN UNAME PLEN PASSWD
      {"auth", Socks5AuthRequest("fred", "secret"), Bytes({1, 4}) + "fred" + Bytes({6}) + "secret"},
      {"auth empty", Socks5AuthRequest("", ""), Bytes({1, 0, 0})},
      {"auth at the limit", Socks5AuthRequest(U255, P255), Bytes({1, 255}) + U255 + Bytes({255}) + P255},
      {"auth user over the limit", Socks5AuthRequest(U255 + "u", "p"), ""},
      {"auth password over the limit", Socks5AuthRequest("u", P255 + "p"), ""},
      // VER CMD=1 RSV ATYP DST.ADDR DST.PORT
      {"v5 domain", Socks5ConnectRequest("news.example", 119),
       Bytes({5, 1, 0, 3, 12}) + "news.example" + Bytes({0, 119})},
      {"v5 dotted text is a domain", Socks5ConnectRequest("127.0.0.1", 0x1234),
       Bytes({5, 1, 0, 3, 9}) + "127.0.0.1" + Bytes({0x12, 0x34})},
      {"v5 domain at the limit", Socks5ConnectRequest(H255, 80), Bytes({5, 1, 0, 3, 255}) + H255 + Bytes({0, 80})},
      {"v5 domain over the limit", Socks5ConnectRequest(H255 + "h", 80), ""},
      {"v5 ipv4", Socks5ConnectRequest(Addr(192, 0, 2, 7), 0xFF01), Bytes({5, 1, 0, 1, 192, 0, 2, 7, 0xFF, 1})},
  };
  for (const TCase& C : Cases) EXPECT_EQ(C.Got, C.Want) << C.Name;
}

// Only these exact texts map to a version, with the A in either case; surrounding spaces, empty
// text and other digits or letters give nullopt.
TEST(SocksRequest, VersionTexts) {
  const struct {
    const char* Text;
    std::optional<TSocksVersion> Want;
  } Cases[] = {
      {"4", TSocksVersion::V4}, {"4A", TSocksVersion::V4A}, {"4a", TSocksVersion::V4A},
      {"5", TSocksVersion::V5}, {"", std::nullopt},         {" 5", std::nullopt},
      {"5 ", std::nullopt},     {"4b", std::nullopt},       {"6", std::nullopt},
  };
  for (const auto& C : Cases) EXPECT_EQ(SocksVersionFromText(C.Text), C.Want) << '"' << C.Text << '"';
}

}  // namespace
