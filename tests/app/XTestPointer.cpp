/*
 * Probes for XTest once, at construction; without it, moves are silently dropped.
 */
#include "app/XTestPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

TXTestPointer::TXTestPointer() {
  int event = 0, error = 0, major = 0, minor = 0;
  Usable = X && XTestQueryExtension(X.Get(), &event, &error, &major, &minor) != 0;
}

void TXTestPointer::MoveBy(int dx, int dy) {
  if (Usable) {
    XTestFakeRelativeMotionEvent(X.Get(), dx, dy, 0);
    // Xlib buffers requests, so the move could otherwise wait unsent.
    XFlush(X.Get());
  }
}
