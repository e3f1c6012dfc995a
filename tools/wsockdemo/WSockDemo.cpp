// wsockdemo HOST PORT [TEXT]: connects with the event-driven socket, sends
// TEXT (if given) followed by CR LF, and prints whatever arrives until the
// peer closes or 10 seconds of silence pass. Events go to standard error.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <string>

#include "net/WSocket.h"

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  if (argc < 3 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: wsockdemo HOST PORT [TEXT]\n");
    return argc < 3 ? 2 : 0;
  }
  const std::string Host = argv[1], Port = argv[2], Text = argc > 3 ? argv[3] : "";
  int Status = 0;
  TWSocket S(nullptr);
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
      std::fprintf(stderr, "-- connect failed: %s\n", SocketErrorText(Error).c_str());
      Status = 1;
      return;
    }
    std::fprintf(stderr, "-- connected to %s:%s\n", S.PeerAddr().c_str(), S.PeerPort().c_str());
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
    std::fprintf(stderr, "-- closed (%s)\n", SocketErrorText(Error).c_str());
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
