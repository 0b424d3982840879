#include "SyntheticInput.h"

// Last: Xlib's macros clash with JUCE's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace SyntheticInput
{
namespace
{
Display* display()
{
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

// Without a window manager the ICCCM atoms that JUCE only looks up do not exist, and the server answers
// JUCE's window property calls with BadAtom. Made here, before JUCE connects (at static initialisation),
// on the connection that stays open while the tests run.
const bool windowManagerAtomsMade = []
{
    if (display() == nullptr)
        return false;
    char* names[] = {const_cast<char*>("WM_PROTOCOLS"), const_cast<char*>("WM_DELETE_WINDOW"),
                     const_cast<char*>("WM_TAKE_FOCUS"), const_cast<char*>("WM_STATE")};
    Atom atoms[4];
    XInternAtoms(display(), names, 4, False, atoms);
    XSync(display(), False);
    return true;
}();

void flush()
{
    XSync(display(), False);
}

void key(unsigned long keysym, bool down)
{
    XTestFakeKeyEvent(display(), XKeysymToKeycode(display(), (KeySym)keysym), down ? True : False,
                      CurrentTime);
    flush();
}
} // namespace

bool available()
{
    int event = 0, error = 0, major = 0, minor = 0;
    return display() != nullptr && XTestQueryExtension(display(), &event, &error, &major, &minor);
}

void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

void moveTo(juce::Point<int> p)
{
    XTestFakeMotionEvent(display(), -1, p.x, p.y, CurrentTime);
    flush();
    pump(15);
}

void press(int button)
{
    XTestFakeButtonEvent(display(), (unsigned)button, True, CurrentTime);
    flush();
    pump(15);
}

void release(int button)
{
    XTestFakeButtonEvent(display(), (unsigned)button, False, CurrentTime);
    flush();
    pump(15);
}

void shift(bool down)
{
    key(XK_Shift_L, down);
    pump(10);
}

void control(bool down)
{
    key(XK_Control_L, down);
    pump(10);
}

void alt(bool down)
{
    key(XK_Alt_L, down);
    pump(10);
}

void typeKey(unsigned long keysym, bool withShift)
{
    if (withShift)
        key(XK_Shift_L, true);
    key(keysym, true);
    key(keysym, false);
    if (withShift)
        key(XK_Shift_L, false);
    pump(50);
}

juce::Point<int> pointer()
{
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display(), DefaultRootWindow(display()), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

void drag(juce::Point<int> from, juce::Point<int> to, int steps)
{
    moveTo(from);
    press();
    for (int i = 1; i <= steps; ++i)
        moveTo(from + (to - from) * i / steps);
    release();
}
} // namespace SyntheticInput
