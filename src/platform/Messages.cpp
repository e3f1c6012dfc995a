#include "platform/Messages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <cstdio>
#include <deque>
#include <memory>
#include <unordered_map>

namespace {

// One queue for the GUI thread, as the old platform had one per thread: the
// order of posts is the order of delivery, across all windows.
struct TQueued {
  HWND Wnd;
  TMessage Msg;
};

struct TWindow {
  TWndMethod Method;
};

const QEvent::Type kKickEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TPump;
std::deque<TQueued> gQueue;
std::unordered_map<HWND, std::shared_ptr<TWindow>> gWindows;
HWND gNextHandle = 1;
bool gKickPending = false;
bool gQuitPosted = false;
bool gTerminated = false;
TPump* gPump = nullptr;
TExceptionReport gReport;

void Dispatch(const TQueued& Q) {
  auto It = gWindows.find(Q.Wnd);
  if (It == gWindows.end()) return;  // window gone: message dropped
  std::shared_ptr<TWindow> W = It->second;  // keeps the method alive if it destroys its window
  TMessage M = Q.Msg;
  try {
    W->Method(M);
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
}

// Delivers the messages queued when the batch starts; later posts wait for
// the next batch so that Qt's own events (socket readiness) are not starved.
void DispatchBatch() {
  size_t N = gQueue.size();
  while (N-- > 0 && !gQueue.empty()) {
    TQueued Q = gQueue.front();
    gQueue.pop_front();
    Dispatch(Q);
  }
}

class TPump : public QObject {
 public:
  using QObject::QObject;
  ~TPump() override { gPump = nullptr; }

 protected:
  bool event(QEvent* E) override {
    if (E->type() != kKickEvent) return QObject::event(E);
    gKickPending = false;
    DispatchBatch();
    if (!gQueue.empty()) Kick();
    return true;
  }

 public:
  void Kick() {
    if (gKickPending) return;
    gKickPending = true;
    QCoreApplication::postEvent(this, new QEvent(kKickEvent));
  }
};

TPump* Pump() {
  if (!gPump && QCoreApplication::instance()) gPump = new TPump(QCoreApplication::instance());
  return gPump;
}

void Enqueue(HWND Wnd, const TMessage& M) {
  gQueue.push_back({Wnd, M});
  if (TPump* P = Pump()) P->Kick();
}

}  // namespace

HWND AllocateHWnd(TWndMethod Method) {
  Pump();
  HWND H = gNextHandle++;
  gWindows.emplace(H, std::make_shared<TWindow>(TWindow{std::move(Method)}));
  return H;
}

void DeallocateHWnd(HWND Wnd) { gWindows.erase(Wnd); }

bool IsWindow(HWND Wnd) { return Wnd != 0 && gWindows.count(Wnd) != 0; }

bool PostMessage(HWND Wnd, unsigned Msg, WPARAM WParam, LPARAM LParam) {
  if (!IsWindow(Wnd)) return false;
  TMessage M;
  M.Msg = Msg;
  M.WParam = WParam;
  M.LParam = LParam;
  Enqueue(Wnd, M);
  return true;
}

LRESULT SendMessage(HWND Wnd, unsigned Msg, WPARAM WParam, LPARAM LParam) {
  auto It = gWindows.find(Wnd);
  if (It == gWindows.end()) return 0;
  std::shared_ptr<TWindow> W = It->second;
  TMessage M;
  M.Msg = Msg;
  M.WParam = WParam;
  M.LParam = LParam;
  W->Method(M);  // a direct call: exceptions go back to the caller
  return M.Result;
}

void PostQuitMessage(int) {
  gQuitPosted = true;
  if (TPump* P = Pump()) P->Kick();
}

bool PeekAndDispatchMessage(bool& QuitSeen) {
  if (gQueue.empty()) {
    // Readiness and lookup replies reach the queue through Qt's own events.
    QAbstractEventDispatcher* D = QThread::currentThread()->eventDispatcher();
    bool Any = D && D->processEvents(QEventLoop::AllEvents);
    if (gQueue.empty()) {
      if (gQuitPosted) {
        gQuitPosted = false;
        QuitSeen = true;
        return true;
      }
      return Any;
    }
  }
  TQueued Q = gQueue.front();
  gQueue.pop_front();
  Dispatch(Q);
  return true;
}

void ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  DispatchBatch();
  if (gQuitPosted) {
    gQuitPosted = false;
    gTerminated = true;
  }
}

bool ApplicationTerminated() { return gTerminated; }

int PendingMessageCount() { return static_cast<int>(gQueue.size()); }

void ShutdownMessages() {
  delete gPump;  // its destructor resets gPump; Qt drops the events posted to it
  gKickPending = false;
  gQueue.clear();
  gWindows.clear();
}

void SetApplicationExceptionReport(TExceptionReport Report) { gReport = std::move(Report); }

void HandleApplicationException(std::exception_ptr E) {
  if (gReport) {
    try {
      gReport(E);
      return;
    } catch (...) {
      // A failing report falls back to the default one below.
    }
  }
  try {
    std::rethrow_exception(E);
  } catch (const std::exception& Ex) {
    std::fprintf(stderr, "Zorniak: unhandled exception: %s\n", Ex.what());
  } catch (...) {
    std::fprintf(stderr, "Zorniak: unhandled exception of unknown type\n");
  }
}
