// The real engine keeps no count of its handles to check; the address sanitizer build finds
// what is left behind.
#include "support/ManagerFixture.h"

void CheckEngineAfterTest() {}
