/*
 * Builds each SOCKS request as a byte string, appending fields in wire order. Ports go out high
 * byte first, and IPv4 addresses are copied byte for byte from their network-order form. The
 * builders with a length-byte field return an empty string when the field cannot fit.
 */
#include "net/SocksRequest.h"

#include <cstring>

namespace {

constexpr std::size_t kMaxField = 255;  // one length byte

// Puts the high byte first: port 8080 (0x1F90) appends 0x1F, then 0x90.
void AppendPort(std::string& Req, std::uint16_t Port) {
  Req += static_cast<char>(Port >> 8);
  Req += static_cast<char>(Port & 0xFF);
}

// memcpy keeps the in-memory byte order, which is already network order, so no byte swap is done.
void AppendAddr(std::string& Req, std::uint32_t AddrNetOrder) {
  char A[4];
  std::memcpy(A, &AddrNetOrder, 4);
  Req.append(A, 4);
}

}  // namespace

std::optional<TSocksVersion> SocksVersionFromText(const std::string& Text) {
  if (Text == "4") return TSocksVersion::V4;
  if (Text == "4A" || Text == "4a") return TSocksVersion::V4A;
  if (Text == "5") return TSocksVersion::V5;
  return std::nullopt;
}

std::string Socks4ConnectRequest(std::uint16_t Port, std::uint32_t AddrNetOrder, const std::string& UserId) {
  std::string Req = {'\x04', '\x01'};
  AppendPort(Req, Port);
  AppendAddr(Req, AddrNetOrder);
  Req += UserId;
  Req += '\0';
  return Req;
}

std::string Socks4AConnectRequest(std::uint16_t Port, const std::string& UserId, const std::string& Host) {
  // The bytes are copied, not assigned as a number, so the address goes out as 0, 0, 0, 1 on any
  // host byte order.
  const unsigned char Invalid[4] = {0, 0, 0, 1};
  std::uint32_t Addr;
  std::memcpy(&Addr, Invalid, 4);
  std::string Req = Socks4ConnectRequest(Port, Addr, UserId);
  Req += Host;
  Req += '\0';
  return Req;
}

std::string Socks5MethodRequest(bool OfferUserPassword) {
  return {'\x05', '\x01', OfferUserPassword ? '\x02' : '\x00'};
}

std::string Socks5AuthRequest(const std::string& User, const std::string& Password) {
  // A 256-byte field would wrap its length byte to 0. An empty result is returned instead, and
  // callers must treat it as failure.
  if (User.size() > kMaxField || Password.size() > kMaxField) return std::string();
  std::string Req;
  Req.reserve(3 + User.size() + Password.size());
  Req += '\x01';
  Req += static_cast<char>(User.size());
  Req += User;
  Req += static_cast<char>(Password.size());
  Req += Password;
  return Req;
}

std::string Socks5ConnectRequest(const std::string& Host, std::uint16_t Port) {
  if (Host.size() > kMaxField) return std::string();
  // Version 5, connect command 1 and a reserved zero come first. Then address type 3 marks a
  // domain name, whose length byte precedes it.
  std::string Req = {'\x05', '\x01', '\x00', '\x03', static_cast<char>(Host.size())};
  Req += Host;
  AppendPort(Req, Port);
  return Req;
}

std::string Socks5ConnectRequest(std::uint32_t AddrNetOrder, std::uint16_t Port) {
  // Address type 1 is followed by 4 address bytes and 2 port bytes, making 10 bytes in all.
  std::string Req = {'\x05', '\x01', '\x00', '\x01'};
  AppendAddr(Req, AddrNetOrder);
  AppendPort(Req, Port);
  return Req;
}
