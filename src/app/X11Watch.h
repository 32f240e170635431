// What the main window needs to know from the X server beyond what the toolkit reports: which
// pointer motion came right after one of the window's own pointer warps, and whether another
// client destroyed the window.
//
// A warp is a request like any other: the server moves the pointer when it reaches the warp in
// the connection's request stream, and the motion the user made before that point is reported
// ahead of it. Every event carries the sequence number of the last request the server had read
// when the event was made, so the first pointer motion stamped with the warp's number or a
// later one is the first that starts from the warp's target: the warp's own motion event, or,
// when the pointer already stood on the target, the user's next move. The watcher marks that
// event; the drawing panel then measures it from the target instead of from the position
// before the warp, and so the warp's own jump counts for nothing while every move of the user
// counts once.
//
// On another platform than X11 nothing is marked, and WarpPointer reports that it did not warp.
#pragma once

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QPoint>

#include <array>
#include <cstdint>
#include <functional>

class QWindow;

class TX11Watch : public QAbstractNativeEventFilter {
public:
  // Installs itself on the application. OnDestroyed gets the id of every X window whose
  // destruction the server reports (the toolkit's own included: the receiver tells them apart).
  TX11Watch(QWindow* Panel, std::function<void(std::uintptr_t)> OnDestroyed);
  ~TX11Watch() override;
  TX11Watch(const TX11Watch&) = delete;
  TX11Watch& operator=(const TX11Watch&) = delete;

  // Moves the pointer to Target (panel coordinates, in the toolkit's pixels) and remembers the
  // request. False when there is no X connection; the caller then moves it another way.
  bool WarpPointer(QPoint Target);

  // True when the move with this timestamp and position (panel coordinates) is the first the
  // server reported after one of the warps; Target is then set to that warp's target. A mark is
  // taken once.
  bool TakeWarpMark(std::uint64_t Timestamp, QPoint Position, QPoint& Target);

  bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override;

private:
  struct TWarp {
    std::uint32_t Sequence;
    QPoint Target;
  };
  struct TMark {
    bool Set = false;
    std::uint32_t Time = 0;
    QPoint Position; // native pixels, panel coordinates
    QPoint Target;
  };

  void OnMotion(const void* Event);

  QWindow* Panel;
  std::function<void(std::uintptr_t)> OnDestroyed;
  void* Connection = nullptr; // xcb_connection_t
  std::uint8_t InputOpcode = 0;
  std::uint16_t MasterPointer = 2; // the X server's first master pointer
  // Warps whose first following motion has not been seen yet, oldest first. Frames warp far
  // more often than the pointer moves; when the ring is full the oldest is dropped, which only
  // matters for a motion stamped before the next warp that is still kept.
  std::array<TWarp, 256> Warps{};
  std::size_t FirstWarp = 0;
  std::size_t WarpCount = 0;
  // The marks of the motions the toolkit has not delivered yet (a few at most).
  std::array<TMark, 8> Marks{};
  std::size_t NextMark = 0;
};
