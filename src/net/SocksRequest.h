#pragma once
// The SOCKS requests as wire bytes, built without a socket: version 4 and 4A
// connect, version 5 method selection, user/password sub-negotiation and
// connect. Ports are in host order, IPv4 addresses in network order.

#include <cstdint>
#include <optional>
#include <string>

enum class TSocksVersion { V4, V4A, V5 };

// "4", "4A" (or "4a") and "5"; anything else, blanks included, is none.
std::optional<TSocksVersion> SocksVersionFromText(const std::string& Text);

// Version 4 connect: the user id is sent as it is, NUL-terminated.
std::string Socks4ConnectRequest(std::uint16_t Port, std::uint32_t AddrNetOrder, const std::string& UserId);
// Version 4A connect: the invalid address 0.0.0.1 and the host name after the user id.
std::string Socks4AConnectRequest(std::uint16_t Port, const std::string& UserId, const std::string& Host);
// Version 5 greeting offering one method: user/password or none.
std::string Socks5MethodRequest(bool OfferUserPassword);
// User/password sub-negotiation; empty when either does not fit a length byte.
std::string Socks5AuthRequest(const std::string& User, const std::string& Password);
// Version 5 connect to a domain name; empty when the name does not fit a length byte.
std::string Socks5ConnectRequest(const std::string& Host, std::uint16_t Port);
// Version 5 connect to an IPv4 address.
std::string Socks5ConnectRequest(std::uint32_t AddrNetOrder, std::uint16_t Port);
