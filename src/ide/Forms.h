#pragma once
// The windows the expert opens. Their library-wide references (ZorniakForm,
// KonfiguracjaForm) live with the windows in the newsreader; here they are
// created with the library's application window as owner and handed to the
// application object, which destroys them when the library goes.

#include "ide/LibApplication.h"
#include "newsreader/ui/FormReferences.h"
#include "newsreader/ui/KonfiguracjaForm.h"
#include "newsreader/ui/ZorniakForm.h"

// Creates a window into Reference unless it already holds one (see the
// newsreader's CreateFormOnce); a failed construction leaves it at none and
// passes the error on.
template <class T>
void CreateFormOnce(T*& Reference) {
  CreateFormOnce<T>(Reference, Application().MainWindow(), [&Reference](T* Window) {
    Application().AddWindow(Window, [&Reference, Window]() {
      if (Reference == Window) Reference = nullptr;
    });
  });
}
