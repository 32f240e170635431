/*
 * Pairs pointer warps with the motion events that follow them. WarpPointer queues each request's
 * sequence number and target in a ring. The native event filter, which sees X events before the
 * toolkit handles them, settles queued warps against the sequence number of a motion and leaves a
 * mark. TakeWarpMark later finds that mark by time and native position when the toolkit's own move
 * arrives. The same filter passes on window destructions.
 */
#include "app/X11Watch.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>

#include <cmath>
#include <cstdlib>
#include <utility>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace {

// Whether sequence number A was given out no later than B (numbers wrap around).
bool NotAfter(std::uint32_t A, std::uint32_t B) {
  // The unsigned difference read as signed survives the wrap: A = 0xFFFFFFFE and B = 1 give 3, so
  // A is earlier, while the reverse gives -3. This holds while the two are less than 2^31 apart.
  return static_cast<std::int32_t>(B - A) >= 0;
}

QPoint ToNative(QPoint Point, qreal Ratio) {
  // Rounds to the nearest pixel, halves away from zero: (3, 5) at ratio 1.5 becomes (5, 8).
  return QPoint(static_cast<int>(std::lround(Point.x() * Ratio)),
                static_cast<int>(std::lround(Point.y() * Ratio)));
}

} // namespace

TX11Watch::TX11Watch(QWindow* Panel, std::function<void(std::uintptr_t)> OnDestroyed)
    : Panel(Panel), OnDestroyed(std::move(OnDestroyed)) {
  // On another platform this is null and Connection stays null, which turns off both WarpPointer
  // and the filter.
  if (const auto* x11 = qGuiApp != nullptr
                            ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                            : nullptr) {
    auto* connection = x11->connection();
    // The connection owns this reply, so it is not freed, unlike the one below.
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(connection, &xcb_input_id);
    if (input != nullptr && input->present != 0) {
      InputOpcode = input->major_opcode;
      // The master pointer that warps move (the first one unless the client chose another);
      // its slave devices report the same motion once more, and the toolkit ignores them.
      if (xcb_input_xi_get_client_pointer_reply_t* reply = xcb_input_xi_get_client_pointer_reply(
              connection, xcb_input_xi_get_client_pointer(connection, XCB_NONE), nullptr)) {
        if (reply->set != 0) {
          MasterPointer = reply->deviceid;
        }
        std::free(reply);
      }
    }
    Connection = connection;
  }
  QCoreApplication::instance()->installNativeEventFilter(this);
}

TX11Watch::~TX11Watch() {
  if (QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

bool TX11Watch::WarpPointer(QPoint Target) {
  if (Connection == nullptr || Panel == nullptr || Panel->handle() == nullptr) {
    return false;
  }
  auto* connection = static_cast<xcb_connection_t*>(Connection);
  const QPoint native = ToNative(Target, Panel->devicePixelRatio());
  // With no source window the warp is unconditional, and the coordinates count from the panel
  // window's corner.
  const xcb_void_cookie_t cookie = xcb_warp_pointer(
      connection, XCB_NONE, static_cast<xcb_window_t>(Panel->winId()), 0, 0, 0, 0,
      static_cast<std::int16_t>(native.x()), static_cast<std::int16_t>(native.y()));
  // Without the flush the request could wait in the output buffer and the pointer would move late.
  xcb_flush(connection);
  if (WarpCount == Warps.size()) {
    FirstWarp = (FirstWarp + 1) % Warps.size();
    --WarpCount;
  }
  Warps[(FirstWarp + WarpCount) % Warps.size()] = TWarp{cookie.sequence, Target};
  ++WarpCount;
  return true;
}

bool TX11Watch::TakeWarpMark(std::uint64_t Timestamp, QPoint Position, QPoint& Target) {
  if (Panel == nullptr) {
    return false;
  }
  const QPoint native = ToNative(Position, Panel->devicePixelRatio());
  for (TMark& mark : Marks) {
    // X event times have 32 bits, so the toolkit's wider timestamp is cut to match.
    if (mark.Set && mark.Time == static_cast<std::uint32_t>(Timestamp) && mark.Position == native) {
      mark.Set = false;
      Target = mark.Target;
      return true;
    }
  }
  return false;
}

bool TX11Watch::nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) {
  if (Connection == nullptr || EventType != "xcb_generic_event_t" || Message == nullptr) {
    return false;
  }
  const auto* event = static_cast<const xcb_generic_event_t*>(Message);
  // The top bit only tells that a client sent the event; the rest is the type.
  const std::uint8_t type = event->response_type & 0x7F;
  if (type == XCB_GE_GENERIC) {
    const auto* generic = static_cast<const xcb_ge_generic_event_t*>(Message);
    if (InputOpcode != 0 && generic->extension == InputOpcode &&
        generic->event_type == XCB_INPUT_MOTION) {
      OnMotion(Message);
    }
  } else if (type == XCB_DESTROY_NOTIFY && OnDestroyed) {
    OnDestroyed(static_cast<const xcb_destroy_notify_event_t*>(Message)->window);
  }
  // False leaves the event to the toolkit, which must still handle it.
  return false;
}

void TX11Watch::OnMotion(const void* Message) {
  const auto& event = *static_cast<const xcb_input_motion_event_t*>(Message);
  if (event.deviceid != MasterPointer) {
    return;
  }
  // The latest warp the server had read when it made this event; it and every earlier one
  // are settled by it.
  bool found = false;
  TWarp latest{};
  // With warps 10, 14 and 20 queued, a motion stamped 15 removes 10 and 14, keeps 14 as the latest
  // and leaves 20 waiting.
  while (WarpCount > 0 && NotAfter(Warps[FirstWarp].Sequence, event.full_sequence)) {
    latest = Warps[FirstWarp];
    found = true;
    FirstWarp = (FirstWarp + 1) % Warps.size();
    --WarpCount;
  }
  if (!found || Panel == nullptr || Panel->handle() == nullptr ||
      event.event != static_cast<std::uint32_t>(Panel->winId())) {
    return;
  }
  TMark& mark = Marks[NextMark];
  NextMark = (NextMark + 1) % Marks.size();
  // The event's coordinates are 16.16 fixed point; the shift drops the fraction, so 0x00648000
  // (100.5) becomes 100.
  mark = TMark{true, event.time, QPoint(event.event_x >> 16, event.event_y >> 16), latest.Target};
}
