#pragma once
// Hidden message windows with posted messages, on the Qt event loop.
//
// A window is a handle to which (message, word parameter, long parameter)
// triples are posted; they are handled later, on the thread's event loop, in
// posting order. Handles are never reused, so a message posted to a window
// that is gone is dropped instead of reaching a newer window.

#include <cstdint>
#include <exception>
#include <functional>

using HWND = std::uintptr_t;    // 0: no window
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr unsigned WM_QUIT = 0x0012;
constexpr unsigned WM_USER = 1024;

struct TMessage {
  unsigned Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage&)>;

constexpr std::uint16_t LoWord(LPARAM V) { return static_cast<std::uint16_t>(V & 0xFFFF); }
constexpr std::uint16_t HiWord(LPARAM V) { return static_cast<std::uint16_t>((V >> 16) & 0xFFFF); }
constexpr LPARAM MakeLong(std::uint16_t Lo, std::uint16_t Hi) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>(Lo) | (static_cast<std::uint32_t>(Hi) << 16));
}

// Creates a hidden window whose messages go to Method. Needs a Qt application.
HWND AllocateHWnd(TWndMethod Method);
// Destroys the window; its queued messages are never delivered.
void DeallocateHWnd(HWND Wnd);
bool IsWindow(HWND Wnd);

// Queues a message; false (and nothing queued) when the window does not exist.
bool PostMessage(HWND Wnd, unsigned Msg, WPARAM WParam, LPARAM LParam);
// Calls the window's method at once; 0 when the window does not exist.
LRESULT SendMessage(HWND Wnd, unsigned Msg, WPARAM WParam, LPARAM LParam);

// Queues a quit message for the thread; it is never dispatched to a window.
void PostQuitMessage(int ExitCode);

// One step of a thread's own message pump: removes and dispatches the oldest
// queued message. Returns false when none was waiting. A quit message is not
// dispatched: it sets QuitSeen instead.
bool PeekAndDispatchMessage(bool& QuitSeen);

// The application's message processing: dispatches queued messages and lets
// Qt handle its pending events. A quit message marks the application
// terminated (ApplicationTerminated).
void ProcessMessages();
bool ApplicationTerminated();

// Messages queued and not yet dispatched (for tests and diagnostics).
int PendingMessageCount();

// Takes the messaging out of the Qt application before the code behind it is
// unloaded: destroys the pump object (and its posted events), drops the queue
// and every window. The next window starts it afresh.
void ShutdownMessages();

// Exceptions that would leave a message handler end here, so that Qt never
// sees one. The default report writes the message to standard error.
using TExceptionReport = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionReport(TExceptionReport Report);
void HandleApplicationException(std::exception_ptr E);

// Runs Fn, routing any exception to the application's report. For Qt slots
// and other handlers outside message windows.
template <class F>
void GuardedCall(F&& Fn) noexcept {
  try {
    Fn();
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
}
