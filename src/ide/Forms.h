#pragma once
// The windows the expert opens and their library-wide references.

#include <new>

#include "ide/LibApplication.h"
#include "ide/PlaceholderForms.h"

// The window classes the expert creates. Each is built as T(QWidget* Owner),
// hidden. Swapping in other windows means changing these two lines.
using TZorniakFormClass = TZorniakPlaceholderForm;
using TKonfiguracjaFormClass = TKonfiguracjaPlaceholderForm;

// None until first created; reset when the window is destroyed.
extern TZorniakFormClass* ZorniakForm;
extern TKonfiguracjaFormClass* KonfiguracjaForm;

// Creates a window into Reference unless it already holds one. The reference
// is set before the window's construction runs, so code inside it finds the
// window there; a failed construction leaves it at none and passes the error on.
template <class T>
void CreateFormOnce(T*& Reference) {
  if (Reference) return;
  void* memory = ::operator new(sizeof(T));
  Reference = static_cast<T*>(memory);
  try {
    new (memory) T(Application().MainWindow());
  } catch (...) {
    Reference = nullptr;
    ::operator delete(memory);
    throw;
  }
  T* window = Reference;
  Application().AddWindow(window, [&Reference, window]() {
    if (Reference == window) Reference = nullptr;
  });
}
