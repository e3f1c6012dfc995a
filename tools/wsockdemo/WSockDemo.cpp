// wsockdemo [--tls [--ca FILE]] HOST PORT [TEXT]: connects with the
// event-driven socket, sends TEXT (if given) followed by CR LF, and prints
// whatever arrives until the peer closes or 10 seconds of silence pass. Events
// go to standard error. --tls runs TLS on the connection, verified against the
// system's authorities and FILE, for the name HOST.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <string>

#include "net/WSocket.h"

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  bool Tls = false;
  std::string CaFile;
  int Arg = 1;
  for (; Arg < argc; ++Arg) {
    const std::string A = argv[Arg];
    if (A == "--tls") {
      Tls = true;
    } else if (A == "--ca" && Arg + 1 < argc) {
      CaFile = argv[++Arg];
    } else {
      break;
    }
  }
  if (argc - Arg < 2 || std::string(argv[Arg]) == "--help") {
    std::fprintf(stderr, "usage: wsockdemo [--tls [--ca FILE]] HOST PORT [TEXT]\n");
    return argc - Arg < 2 ? 2 : 0;
  }
  const std::string Host = argv[Arg], Port = argv[Arg + 1], Text = argc > Arg + 2 ? argv[Arg + 2] : "";
  int Status = 0;
  TWSocket S(nullptr);
  S.SetTlsEnabled(Tls);
  S.SetTlsServerName(Host);
  S.SetTlsCaFile(CaFile);
  QTimer Idle;
  Idle.setSingleShot(true);
  Idle.setInterval(10000);
  QObject::connect(&Idle, &QTimer::timeout, [&] {
    std::fprintf(stderr, "-- no data for 10 s, closing\n");
    S.Close();
  });
  S.OnDnsLookupDone = [&](TObject*, std::uint16_t Error) {
    if (Error) {
      std::fprintf(stderr, "-- lookup of %s failed: %s\n", Host.c_str(), SocketErrorText(Error).c_str());
      Status = 1;
      App.quit();
      return;
    }
    std::fprintf(stderr, "-- %s is %s\n", Host.c_str(), S.DnsResult().c_str());
    S.SetAddr(S.DnsResult());
    S.SetPort(Port);
    S.Connect();
  };
  S.OnSessionConnected = [&](TObject*, std::uint16_t Error) {
    if (Error) {
      const std::string Why = S.TlsError() == Error ? S.TlsErrorText() : SocketErrorText(Error);
      std::fprintf(stderr, "-- connect failed: %s\n", Why.c_str());
      Status = 1;
      return;
    }
    std::fprintf(stderr, "-- connected to %s:%s%s\n", S.PeerAddr().c_str(), S.PeerPort().c_str(),
                 S.TlsActive() ? " (TLS)" : "");
    if (!Text.empty()) S.SendText(Text + "\r\n");
    Idle.start();
  };
  S.OnDataAvailable = [&](TObject*, std::uint16_t) {
    char Buf[8192];
    int N = S.Receive(Buf, sizeof Buf);
    if (N > 0) {
      std::fwrite(Buf, 1, static_cast<size_t>(N), stdout);
      std::fflush(stdout);
      Idle.start();
    }
  };
  S.OnSessionClosed = [&](TObject*, std::uint16_t Error) {
    const std::string Why = Error != 0 && S.TlsError() == Error ? S.TlsErrorText() : SocketErrorText(Error);
    std::fprintf(stderr, "-- closed (%s)\n", Why.c_str());
    App.quit();
  };
  S.OnError = [&](TObject*) {
    std::fprintf(stderr, "-- error %d: %s\n", S.LastError(), SocketErrorText(S.LastError()).c_str());
    Status = 1;
    App.quit();
  };
  S.LookupHost(Host);
  if (Status == 0) App.exec();
  return Status;
}
