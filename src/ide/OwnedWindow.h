#pragma once
// Ownership of the library's top-level windows by the host's main window, as
// the window system sees it: an owned window stays above its owner and goes
// with it, rather than being a free window that the owner can cover.

class QWidget;

namespace ownership {

// Makes Window an owned window of Owner's top-level window from now on,
// including after every hide and show. Does nothing without both windows.
void SetWindowOwner(QWidget* Window, QWidget* Owner);

}  // namespace ownership
