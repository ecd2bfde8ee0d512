#pragma once
// The real program's window as another X client sees it; apart from the test, as Xlib's names
// clash with everything.

#include <sys/types.h>

namespace tarvenel::shell {

// Whether the process has a top-level window on the display.
bool has_window(pid_t pid);
// The X id of the process's top-level window, or 0 when it has none on screen.
unsigned long window_of(pid_t pid);
// Asks the process's windows to close, as a window manager's close button does.
bool close_window_of(pid_t pid);
// Gives the process's window the keyboard focus and presses and releases the key (an X keysym)
// through the X server's test extension, as a keyboard would.
bool press_key_in(pid_t pid, unsigned long keysym);

}  // namespace tarvenel::shell
