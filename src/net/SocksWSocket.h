#pragma once
// SOCKS proxy negotiation layer of the socket chain.

#include "net/CustomWSocket.h"

class TCustomSocksWSocket : public TCustomWSocket {
 public:
  using TCustomWSocket::TCustomWSocket;
};
