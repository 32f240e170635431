/*
 * After a frame is drawn, combines the kept switches with the current selection, leaves early when
 * neither asks for anything, and turns an exception from the drawing into a log entry.
 */
#include "workbench/DebugOverlay.h"

#include "physics/Newton_Main.h"
#include "util/FeedBack_Unit.h"
#include "workbench/DebugDraw.h"
#include "workbench/Report.h"
#include "workbench/Selection.h"
#include "workbench/Settings.h"

#include <exception>

void TDebugOverlay::FrameReached(TFramePoint Point) {
  if (Point != TFramePoint::Drawn) {
    return;
  }
  const TDebugDrawSwitches switches = Settings.DebugSwitches();
  // The manager is tested before it is dereferenced, and the selection must still resolve to an
  // object in it.
  const bool selected =
      Selection.Selected() && GlobalNewton != nullptr && Selection.Object(*GlobalNewton) != nullptr;
  // Shaded is not asked, as it only alters how sleeping bodies look.
  if (!switches.Bounds && !switches.Sleeping && !switches.Contacts && !switches.Joints &&
      !selected) {
    return;
  }
  try {
    DebugDrawWorlds(switches);
    if (selected) {
      DebugDrawSelected(Selection.Body());
    }
  } catch (const std::exception& error) {
    WorkbenchReport(u"DebugDraw",
                    QStringLiteral("Drawing failed. Error: ") + QString::fromUtf8(error.what()),
                    flError);
  }
}
