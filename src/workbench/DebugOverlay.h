// The debug drawing over the view while the workbench is open: at the end of every frame drawn,
// what the kept switches ask for (DebugDraw.h) over every world. A failure is logged, and the
// next frame tries again.
#pragma once

#include "app/FrameObservers.h"

class TWorkbenchSettings;

class TDebugOverlay final : public TFrameObserver {
public:
  explicit TDebugOverlay(const TWorkbenchSettings& Kept) : Settings(Kept) {}

  void FrameReached(TFramePoint Point) override;

private:
  const TWorkbenchSettings& Settings;
};
