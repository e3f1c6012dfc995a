#pragma once
// The published socket component: the whole chain, nothing added.

#include "net/LineWSocket.h"

class TWSocket : public TCustomSyncWSocket {
 public:
  using TCustomSyncWSocket::TCustomSyncWSocket;
};
