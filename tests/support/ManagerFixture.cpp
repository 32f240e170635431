/*
 * Tears a test down so that no recorded line reaches the next.
 */
#include "support/ManagerFixture.h"

void ManagerFixture::TearDown() {
  FreeNewton();
  FeedbackRecorder::Clear();
  CheckEngineAfterTest();
}
