// What the sanitizer build of the program needs to end a normal run without a report, built into
// the program so that it needs no options from the environment (options and suppression files
// given there still apply, on top of these). Nothing here in other builds.
#if defined(__SANITIZE_ADDRESS__)

// The sanitizer runtime looks these up by name; options given in the environment come on top.
extern "C" {

// LeakSanitizer: libdbus (reached from Qt Widgets' platform theme and accessibility set-up)
// keeps a buffer in its own globals for the life of the process; the first frame of the report
// is libdbus itself.
__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

// AddressSanitizer: libxkbcommon-x11 (reached from Qt's xcb platform start-up) calls strndup on
// text that is not NUL-terminated, which is legal; with strict_string_checks the strndup
// interceptor would read past it.
__attribute__((visibility("default"), used)) const char* __asan_default_suppressions() {
  return "interceptor_via_lib:libxkbcommon-x11.so.0\n";
}

} // extern "C"

#endif
