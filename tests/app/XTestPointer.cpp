#include "app/XTestPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

TXTestPointer::TXTestPointer() : Dpy(XOpenDisplay(nullptr)) {
  int event = 0, error = 0, major = 0, minor = 0;
  Usable = Dpy != nullptr && XTestQueryExtension(Dpy, &event, &error, &major, &minor) != 0;
}

TXTestPointer::~TXTestPointer() {
  if (Dpy != nullptr) {
    XCloseDisplay(Dpy);
  }
}

void TXTestPointer::MoveBy(int Dx, int Dy) {
  if (Usable) {
    XTestFakeRelativeMotionEvent(Dpy, Dx, Dy, 0);
    XFlush(Dpy);
  }
}
