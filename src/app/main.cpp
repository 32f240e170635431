// Program entry. The main window arrives with the application shell; until then the
// program starts the foundation units and exits.
#include "util/TimerUnit.h"

int main() {
  GlobalTimer.Tick();
  return 0;
}
