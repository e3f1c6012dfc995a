#include "platform/Teardown.h"

#include "platform/Messages.h"
#include "platform/WinSock.h"

void TeardownPlatform() {
  // Sockets first: closing them may still post to the message windows.
  winsock::ShutdownLookupsAndSockets();
  ShutdownMessages();
}
