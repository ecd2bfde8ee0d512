/*
 * Finds the on-screen windows of a process through an X connection of its own and sends them a
 * close request or a key press. The public functions each open a display, ask windows_of for the
 * matching windows and close the display again before returning. Failure to open the display gives
 * the same false or 0 as finding no window, so a caller can poll while the program is still
 * starting.
 */
#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string_view>
#include <vector>

namespace tarvenel::shell {
namespace {

// The top-level X windows that the process `pid` owns.
std::vector<Window> windows_of(Display* x, pid_t pid) {
    std::vector<Window> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    const Atom wm_pid = XInternAtom(x, "_NET_WM_PID", False);
    // XQueryTree lists the direct children of the root from the bottom of the stack to the top, so
    // the front of the result is the lowest match.
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            // GTK's hidden leader window carries the pid too, from the moment the display opens;
            // only the titled, mapped window is the till's.
            XWindowAttributes attributes{};
            char* name = nullptr;
            // Xlib hands back format 32 properties as an array of C longs, whatever their width,
            // hence the read through unsigned long. The name is fetched last, so it stays null
            // when an earlier test fails.
            if (items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid) &&
                XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable &&
                XFetchName(x, children[i], &name) && name && std::string_view(name) == "Tarvenel") {
                found.push_back(children[i]);
            }
            if (name) XFree(name);
            XFree(data);
        }
    }
    if (children) XFree(children);
    return found;
}

// Asks the program's window to close, as the window manager's close button does.
}  // namespace

bool close_window_of(pid_t pid) {
    Display* x = XOpenDisplay(nullptr);
    if (!x) return false;
    bool sent = false;
    // True means that a request was sent to at least one window, not that the window has closed.
    for (Window w : windows_of(x, pid)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, w, False, NoEventMask, &event);
        sent = true;
    }
    XFlush(x);
    XCloseDisplay(x);
    return sent;
}

bool press_key_in(pid_t pid, unsigned long keysym) {
    Display* x = XOpenDisplay(nullptr);
    if (!x) return false;
    const auto windows = windows_of(x, pid);
    // The key code is 0 when no key of the current keyboard layout carries the keysym; nothing is
    // pressed then.
    const KeyCode code = XKeysymToKeycode(x, keysym);
    const bool ok = !windows.empty() && code != 0;
    if (ok) {
        // The test extension's key events name no window and go to whichever has the focus, so the
        // focus must be set first.
        XSetInputFocus(x, windows.front(), RevertToParent, CurrentTime);
        XTestFakeKeyEvent(x, code, True, CurrentTime);
        XTestFakeKeyEvent(x, code, False, CurrentTime);
    }
    XFlush(x);
    XCloseDisplay(x);
    return ok;
}

bool has_window(pid_t pid) { return window_of(pid) != 0; }

unsigned long window_of(pid_t pid) {
    Display* x = XOpenDisplay(nullptr);
    if (!x) return 0;
    const auto windows = windows_of(x, pid);
    XCloseDisplay(x);
    return windows.empty() ? 0 : windows.front();
}

}  // namespace tarvenel::shell
