// x11-close-window WINDOW [SECONDS]
//
// Asks the top-level window WINDOW (its id, decimal as xdotool prints it or 0x-hexadecimal as
// xwininfo does) to close the way a window manager's close box does: a WM_DELETE_WINDOW client
// message. The test names the window it started, so that no other window with the same title
// (a menu, a window on its way out) can receive the request.
//
// Before sending, it waits until the window is mapped, has kept its place and size for a moment
// and takes WM_DELETE_WINDOW: a request sent while the window manager is still framing the
// window, or before the program has said it handles the message, can be lost. After sending, it
// waits until the window is gone (unmapped or destroyed).
//
// Exits 0 once the window has closed; 1 when it was never ready, went away before the request
// or did not close within SECONDS (20 by default); 2 on a wrong command line or no display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Xlib's default error handler ends the process. A window that has gone away is an answer here,
// not a failure: the handler only records that the last request failed.
int lastErrorCode = Success;

int RecordError(Display* /*display*/, XErrorEvent* error)
{
    lastErrorCode = error->error_code;
    return 0;
}

struct Placement {
    bool viewable = false;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;

    bool operator==(const Placement&) const = default;
};

// Where the window is on the screen and whether it is shown; false once it is destroyed.
bool Locate(Display* display, Window window, Placement& placement)
{
    lastErrorCode = Success;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || lastErrorCode != Success) {
        return false;
    }
    Window child = 0;
    placement = {};
    placement.viewable = attributes.map_state == IsViewable;
    placement.width = unsigned(attributes.width);
    placement.height = unsigned(attributes.height);
    // Root coordinates: the window manager moves the frame, not the window within it.
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &placement.x, &placement.y,
                               &child) ||
        lastErrorCode != Success) {
        return false;
    }
    return true;
}

bool TakesDeleteWindow(Display* display, Window window, Atom deleteWindow)
{
    lastErrorCode = Success;
    Atom* protocols = nullptr;
    int count = 0;
    bool takes = false;
    if (XGetWMProtocols(display, window, &protocols, &count) && lastErrorCode == Success) {
        for (int i = 0; i < count; ++i) {
            takes = takes || protocols[i] == deleteWindow;
        }
    }
    if (protocols != nullptr) {
        XFree(protocols);
    }
    return takes;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: x11-close-window WINDOW [SECONDS]\n");
        return 2;
    }
    char* end = nullptr;
    const Window window = std::strtoul(argv[1], &end, 0);
    if (window == 0 || *end != '\0') {
        std::fprintf(stderr, "x11-close-window: '%s' is not a window id\n", argv[1]);
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11-close-window: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(RecordError);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const auto poll = std::chrono::milliseconds(50);
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "x11-close-window: window 0x%lx %s\n", window, what);
        XCloseDisplay(display);
        return 1;
    };

    // Ready: viewable, taking WM_DELETE_WINDOW, and in the same place for 4 looks in a row.
    constexpr int kStableLooks = 4;
    Placement previous;
    int stableLooks = 0;
    while (stableLooks < kStableLooks) {
        if (std::chrono::steady_clock::now() > deadline) {
            return fail("did not settle on the screen in time");
        }
        std::this_thread::sleep_for(poll);
        Placement placement;
        if (!Locate(display, window, placement)) {
            return fail("went away before it could be closed");
        }
        const bool ready = placement.viewable && TakesDeleteWindow(display, window, deleteWindow);
        stableLooks = ready && placement == previous ? stableLooks + 1 : 0;
        previous = placement;
    }

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    lastErrorCode = Success;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    if (lastErrorCode != Success) {
        return fail("went away before it could be closed");
    }

    // Gone: destroyed (the request fails) or unmapped.
    Placement placement;
    while (Locate(display, window, placement) && placement.viewable) {
        if (std::chrono::steady_clock::now() > deadline) {
            return fail("is still open after the close request");
        }
        std::this_thread::sleep_for(poll);
    }
    std::printf("closed window 0x%lx\n", window);
    XCloseDisplay(display);
    return 0;
}
