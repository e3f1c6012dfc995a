/*
 * Helpers for tests that have to wait on Qt. RunUntil polls a condition while it pumps events,
 * RunFor pumps events for a fixed time, and two readers of the environment let tests decide
 * whether a missing service is skipped or fails.
 */
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <cstdlib>
#include <cstring>

namespace testsupport {

bool RunUntil(const std::function<bool()>& Done, int TimeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!Done()) {
    // On timeout, Done is asked once more, so a condition met during the last pass still counts as
    // success.
    if (t.elapsed() > TimeoutMs) return Done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Posted events, such as deferred deletes and layout requests, are handed out here as well, so
    // a condition that waits on them can come true.
    QCoreApplication::sendPostedEvents();
    if (!Done()) QThread::usleep(200);
  }
  return true;
}

void RunFor(int Ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < Ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::usleep(200);
  }
}

std::string Env(const char* Name) {
  const char* V = std::getenv(Name);
  return V ? V : "";
}

bool ServicesRequired() {
  const char* v = std::getenv("ZK_REQUIRE_SERVICES");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace testsupport
