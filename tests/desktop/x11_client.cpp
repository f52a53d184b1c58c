// What the desktop test needs from an X client other than the program:
//
//   wexly-x11-client close <window id>   sends WM_DELETE_WINDOW, as a window
//                                         manager does for its close button
//   wexly-x11-client hold-alt-space      grabs Alt+Space on the root window,
//                                         prints "held" and keeps the grab
//                                         until standard input closes
//   wexly-x11-client auto-repeat         prints "on <delay ms> <interval ms>"
//                                         when a held Space repeats, else "off"
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

bool refused = false;

int note_error(Display*, XErrorEvent* event) {
  if (event->error_code == BadAccess) refused = true;
  return 0;
}

int close_window(Display* display, const char* id_text) {
  char* end = nullptr;
  unsigned long id = std::strtoul(id_text, &end, 0);
  if (!end || *end != '\0' || id == 0) {
    std::fprintf(stderr, "wexly-x11-client: not a window id: %s\n", id_text);
    return 2;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, id, False, NoEventMask, &event);
  XSync(display, False);
  return 0;
}

int hold_alt_space(Display* display) {
  XSetErrorHandler(note_error);
  Window root = DefaultRootWindow(display);
  KeyCode space = XKeysymToKeycode(display, XK_space);
  // With and without Caps Lock and Num Lock, as grabbing programs do.
  for (unsigned int locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    XGrabKey(display, space, Mod1Mask | locks, root, True, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  if (refused) {
    std::fputs("wexly-x11-client: Alt+Space is held by another client\n", stderr);
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}

// A check of a held key means something only where the server repeats it.
int print_auto_repeat(Display* display) {
  XKeyboardState state{};
  XGetKeyboardControl(display, &state);
  KeyCode space = XKeysymToKeycode(display, XK_space);
  bool repeats = state.global_auto_repeat == AutoRepeatModeOn && (state.auto_repeats[space / 8] >> (space % 8) & 1);
  unsigned int delay = 0;
  unsigned int interval = 0;
  if (repeats && XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval)) {
    std::printf("on %u %u\n", delay, interval);
  } else {
    std::puts("off");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
  bool hold = argc == 2 && std::strcmp(argv[1], "hold-alt-space") == 0;
  bool repeat = argc == 2 && std::strcmp(argv[1], "auto-repeat") == 0;
  if (!close && !hold && !repeat) {
    std::fputs("usage: wexly-x11-client close <window id> | hold-alt-space | auto-repeat\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("wexly-x11-client: cannot open the display\n", stderr);
    return 1;
  }
  int status = close ? close_window(display, argv[2]) : hold ? hold_alt_space(display) : print_auto_repeat(display);
  XCloseDisplay(display);
  return status;
}
