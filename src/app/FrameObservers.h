// The places where a frame of the main window lets other parts of the application in, and the
// list of parts that listen. Any number of tools subscribe and leave as they need; while none is
// subscribed the frame does what it does without them. No Qt, no GL: tools below the main window
// (grabbing, say) subscribe as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// BeforePhysics: just before the physics manager's update. Drawn: once the view is drawn,
// before the buffers swap (the panel's GL context is current). A frame that draws nothing has
// no Drawn.
enum class TFramePoint : std::uint8_t { BeforePhysics, Drawn };

// A part of the application that takes part in the frame. FrameReached must not throw: a tool
// reports its own failures.
class TFrameObserver {
public:
  virtual void FrameReached(TFramePoint Point) = 0;

protected:
  TFrameObserver() = default;
  ~TFrameObserver() = default;
  TFrameObserver(const TFrameObserver&) = default;
  TFrameObserver& operator=(const TFrameObserver&) = default;
};

// The observers of a frame, called in the order they subscribed. Observers may subscribe and
// leave at any time, also from inside FrameReached: one that leaves is not called again, one
// that subscribes is called from the next frame point on. Notify allocates nothing; Add
// allocates only when the list grows past its largest size so far.
class TFrameObservers {
public:
  // Subscribes Observer; nothing happens when it is subscribed already.
  void Add(TFrameObserver& Observer);
  // Ends Observer's subscription; nothing happens when it has none.
  void Remove(TFrameObserver& Observer);
  bool Contains(const TFrameObserver& Observer) const;
  bool Empty() const { return Count() == 0; }
  std::size_t Count() const { return List.size() - Left; }

  // Calls every observer subscribed with Point.
  void Notify(TFramePoint Point);

private:
  // Left observers keep their place (nil) while a Notify runs; it compacts the list at its end.
  std::vector<TFrameObserver*> List;
  std::size_t Left = 0;
  int Depth = 0; // Notify calls in progress
};
