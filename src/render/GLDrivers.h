// The lifetime of the OpenGL drivers in the process.
#pragma once

// Marks the Mesa DRI drivers loaded so far as never to be unloaded. Mesa unloads its driver when
// the display connection closes (when the application object goes); memory the driver keeps in
// its own globals (LLVM's, for llvmpipe) then looks leaked to LeakSanitizer, and a suppression
// cannot name frames of a library that is gone. Call it before the application object ends; the
// sanitizer builds of the program and of the GUI tests do.
void KeepGLDriversLoaded();
