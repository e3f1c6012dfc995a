#pragma once
// Creating a window once into its library-wide reference. Each window's
// header declares its own reference (ZorniakForm, KonfiguracjaForm); the
// expert passes the owner and takes the new window into the application.

#include <QWidget>
#include <functional>
#include <new>

// Creates a window of class T into Reference unless it already holds one.
// The reference is set before the construction runs, so code inside it finds
// the window there; a failed construction leaves it at none and passes the
// error on. Adopt gets the finished window.
template <class T>
void CreateFormOnce(T*& Reference, QWidget* Owner, const std::function<void(T*)>& Adopt = {}) {
  if (Reference) return;
  void* Memory = ::operator new(sizeof(T));
  Reference = static_cast<T*>(Memory);
  try {
    new (Memory) T(Owner);
  } catch (...) {
    Reference = nullptr;
    ::operator delete(Memory);
    throw;
  }
  if (Adopt) Adopt(Reference);
}
