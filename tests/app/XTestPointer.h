// The real pointer of the test display, moved the way a mouse moves it: through the X server's
// test extension, from a connection of its own (another client, as a mouse driver is). Errors of
// the server end nothing (support/XDisplay.h).
#pragma once

#include "support/XDisplay.h"

class TXTestPointer {
public:
  TXTestPointer();

  // A display with the extension is there.
  bool Available() const { return Usable; }
  // One relative move, sent at once.
  void MoveBy(int dx, int dy);

private:
  testsupport::TXDisplay X;
  bool Usable = false;
};
