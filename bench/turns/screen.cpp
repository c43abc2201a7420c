// The turn benchmark's eye and finger: presses one key on the X display through XTEST and watches
// a rectangle of a window until its pixels change, the way a person at the screen would see the
// turn. The window's drawing is followed through XDAMAGE, so the watcher costs the X server a read
// only when something was drawn (and one read every few milliseconds besides, in case a drawing
// path reports no damage); the same watcher serves the reader and the bare baseline window.
//
//   turn_screen WINDOW X Y WIDTH HEIGHT [KEY] [SETTLE_MS]
//   -> {"ms":N,"blank":B,"changes":C,"reads":R,"pressedAt":WALL_CLOCK_MS}
//
// `ms`: from the key press to the first read showing the rectangle changed and not blank (a
// rectangle of one colour); `blank`: reads after the key that showed it blank; `changes`: how many
// visibly different images it showed until it stayed still for SETTLE_MS (1 for a clean turn). A
// drawing that moves no pixel by more than a few levels (text drawn again with other antialiasing
// when a frame's layer settles) is not a step a person could see, and does not count.
// `ms` is -1 when nothing changed within five seconds. Before the key it waits until the window
// has drawn nothing for a moment, so the previous turn's follow-up painting is not counted.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Watch {
  Display* dpy;
  Window win;
  int x, y, w, h;
  int damage_event;
  Damage damage;
};

std::vector<unsigned char> read_rect(const Watch& s) {
  XImage* img =
      XGetImage(s.dpy, s.win, s.x, s.y, static_cast<unsigned>(s.w), static_cast<unsigned>(s.h), AllPlanes, ZPixmap);
  if (!img) return {};
  std::vector<unsigned char> out;
  out.reserve(static_cast<size_t>(s.w) * s.h * 4);
  for (int row = 0; row < s.h; ++row) {
    const auto* line =
        reinterpret_cast<const unsigned char*>(img->data) + static_cast<size_t>(row) * img->bytes_per_line;
    out.insert(out.end(), line, line + static_cast<size_t>(s.w) * (img->bits_per_pixel / 8));
  }
  XDestroyImage(img);
  return out;
}

// TURN_SCREEN_DUMP=PREFIX keeps every image that differed from the one before, as PREFIX.N.ppm
// pictures (0 the image before the key), to see what a turn showed on its way.
void dump(const Watch& s, const std::vector<unsigned char>& px, int n) {
  const char* prefix = std::getenv("TURN_SCREEN_DUMP");
  if (!prefix) return;
  FILE* f = std::fopen((std::string(prefix) + "." + std::to_string(n) + ".ppm").c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", s.w, s.h);
  for (size_t i = 0; i + 4 <= px.size(); i += 4) {
    const unsigned char rgb[3] = {px[i + 2], px[i + 1], px[i]};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
}

bool one_colour(const std::vector<unsigned char>& px) {
  for (size_t i = 4; i + 4 <= px.size(); i += 4) {
    if (std::memcmp(px.data(), px.data() + i, 3) != 0) return false;
  }
  return true;
}

// Whether some pixel of `a` and `b` differs by more than a person at the screen could miss.
bool visibly_different(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  constexpr int kSeen = 24;
  if (a.size() != b.size()) return true;
  for (size_t i = 0; i + 4 <= a.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) {
      if (std::abs(int(a[i + c]) - int(b[i + c])) > kSeen) return true;
    }
  }
  return false;
}

// Waits for drawing to the window, at most `timeout_ms`; true when some was reported.
bool wait_damage(Watch& s, int timeout_ms) {
  bool damaged = false;
  auto drain = [&] {
    while (XPending(s.dpy)) {
      XEvent ev;
      XNextEvent(s.dpy, &ev);
      if (ev.type == s.damage_event + XDamageNotify) damaged = true;
    }
  };
  drain();
  if (!damaged) {
    pollfd p{ConnectionNumber(s.dpy), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) > 0) drain();
  }
  if (damaged) XDamageSubtract(s.dpy, s.damage, None, None);
  return damaged;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s WINDOW X Y WIDTH HEIGHT [KEY] [SETTLE_MS]\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "turn_screen: no X display\n");
    return 2;
  }
  int ev_base = 0, err_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &ev_base, &err_base, &major, &minor)) {
    std::fprintf(stderr, "turn_screen: the display has no XTEST\n");
    return 2;
  }
  Watch s{dpy,
          static_cast<Window>(std::strtoul(argv[1], nullptr, 0)),
          std::atoi(argv[2]),
          std::atoi(argv[3]),
          std::atoi(argv[4]),
          std::atoi(argv[5]),
          0,
          0};
  if (!XDamageQueryExtension(dpy, &s.damage_event, &err_base)) {
    std::fprintf(stderr, "turn_screen: the display has no DAMAGE\n");
    return 2;
  }
  const char* key = argc > 6 ? argv[6] : "Right";
  const int settle_ms = argc > 7 ? std::atoi(argv[7]) : 300;
  KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(key));
  if (!code) {
    std::fprintf(stderr, "turn_screen: no key %s\n", key);
    return 2;
  }
  s.damage = XDamageCreate(dpy, s.win, XDamageReportNonEmpty);
  XSync(dpy, False);

  // Still before the key: nothing drawn for 120 ms (at most two seconds of waiting).
  auto quiet_from = Clock::now();
  auto waiting = Clock::now();
  while (ms_since(quiet_from) < 120 && ms_since(waiting) < 2000) {
    if (wait_damage(s, 20)) quiet_from = Clock::now();
  }
  const auto before = read_rect(s);
  if (before.empty()) {
    std::fprintf(stderr, "turn_screen: the rectangle cannot be read\n");
    return 2;
  }

  dump(s, before, 0);
  int shown = 0;
  const double pressed_wall =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto pressed = Clock::now();
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  XFlush(dpy);

  double seen = -1;
  int blank = 0, changes = 0, reads = 0;
  auto last = before;
  auto last_counted = before;
  auto last_change = Clock::now();
  for (;;) {
    // The first change is looked for with a short fallback read; afterwards only drawing counts.
    wait_damage(s, seen < 0 ? 4 : 20);
    const auto at = ms_since(pressed);
    auto now = read_rect(s);
    ++reads;
    if (now != last) {
      dump(s, now, ++shown);
      last = now;
      last_change = Clock::now();
      if (visibly_different(now, last_counted)) {
        if (one_colour(now)) {
          ++blank;
        } else {
          ++changes;
          last_counted = now;
          if (seen < 0) seen = at;
        }
      }
    }
    if (seen < 0 && at > 5000) break;
    if (seen >= 0 && ms_since(last_change) > settle_ms) break;
  }
  XDamageDestroy(dpy, s.damage);
  XCloseDisplay(dpy);
  std::printf("{\"ms\":%.2f,\"blank\":%d,\"changes\":%d,\"reads\":%d,\"pressedAt\":%.2f}\n", seen, blank, changes,
              reads, pressed_wall);
  return 0;
}
