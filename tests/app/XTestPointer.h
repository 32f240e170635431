// The real pointer of the test display, moved the way a mouse moves it: through the X server's
// test extension, from a connection of its own (another client, as a mouse driver is).
#pragma once

struct _XDisplay;

class TXTestPointer {
public:
  TXTestPointer();
  ~TXTestPointer();
  TXTestPointer(const TXTestPointer&) = delete;
  TXTestPointer& operator=(const TXTestPointer&) = delete;

  // A display with the extension is there.
  bool Available() const { return Usable; }
  // One relative move, sent at once.
  void MoveBy(int Dx, int Dy);

private:
  _XDisplay* Dpy;
  bool Usable = false;
};
