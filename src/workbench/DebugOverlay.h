// The debug drawing over the view while the workbench is open: at the end of every frame drawn,
// what the kept switches ask for (DebugDraw.h) over every world, and the selected body
// highlighted. A failure is logged, and the next frame tries again.
#pragma once

#include "app/FrameObservers.h"

class TBodySelection;
class TWorkbenchSettings;

class TDebugOverlay final : public TFrameObserver {
public:
  TDebugOverlay(const TWorkbenchSettings& Kept, TBodySelection& Selected)
      : Settings(Kept), Selection(Selected) {}

  void FrameReached(TFramePoint Point) override;

private:
  const TWorkbenchSettings& Settings;
  TBodySelection& Selection;
};
