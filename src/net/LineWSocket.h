#pragma once
// Line mode and the synchronous wait layer of the socket chain.

#include "net/SocksWSocket.h"

class TCustomLineWSocket : public TCustomSocksWSocket {
 public:
  using TCustomSocksWSocket::TCustomSocksWSocket;
};

class TCustomSyncWSocket : public TCustomLineWSocket {
 public:
  using TCustomLineWSocket::TCustomLineWSocket;
};
