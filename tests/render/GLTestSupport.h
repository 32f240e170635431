// Shared pieces of the GUI tests: the application object, a recording feedback sink, a window
// for the drawing panel and the GL queries the tests read back.
#pragma once

#include "GlobalUnits/OpenGL15.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QtGui/QWindow>

namespace testsupport {

// Registers a GoogleTest environment that creates the QGuiApplication before the first test and
// destroys it after the last (calling KeepGLDriversLoaded first). scaleFactor goes to
// QT_SCALE_FACTOR (1 = no scaling).
void UseQtApplication(const char* scaleFactor = "1");

struct FeedbackLine {
  std::u16string Text;
  std::uint8_t Level;
  friend bool operator==(const FeedbackLine&, const FeedbackLine&) = default;
};

// The recording sink: a plain function appending to Recorded().
void RecordFeedback(const char16_t* message, std::uint8_t level);
std::vector<FeedbackLine>& Recorded();

// A window like the main form's drawing panel: OpenGL surface type, not yet created.
std::unique_ptr<QWindow> MakePanel(int width = 320, int height = 240);
// Shows the window and waits until it is exposed; false when it never was.
bool ShowAndWait(QWindow& window);

std::array<GLint, 4> Viewport();
std::array<GLdouble, 16> Matrix(GLenum which); // GL_PROJECTION_MATRIX or GL_MODELVIEW_MATRIX
GLenum GLError();

// gluPerspective's matrix, column-major as GL returns it.
std::array<GLdouble, 16> Perspective(double fovY, double aspect, double zNear, double zFar);
// Element by element, to the precision of GL's 32-bit matrices.
void ExpectMatrixNear(const std::array<GLdouble, 16>& actual,
                      const std::array<GLdouble, 16>& expected);

// For readable failure messages.
void PrintTo(const FeedbackLine& line, std::ostream* os);

} // namespace testsupport
