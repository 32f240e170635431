#include "workbench/DebugOverlay.h"

#include "util/FeedBack_Unit.h"
#include "workbench/DebugDraw.h"
#include "workbench/Report.h"
#include "workbench/Settings.h"

#include <exception>

void TDebugOverlay::FrameReached(TFramePoint Point) {
  if (Point != TFramePoint::Drawn) {
    return;
  }
  const TDebugDrawSwitches switches = Settings.DebugSwitches();
  if (!switches.Bounds && !switches.Sleeping && !switches.Contacts && !switches.Joints) {
    return;
  }
  try {
    DebugDrawWorlds(switches);
  } catch (const std::exception& error) {
    WorkbenchReport(u"DebugDraw",
                    QStringLiteral("Drawing failed. Error: ") + QString::fromUtf8(error.what()),
                    flError);
  }
}
