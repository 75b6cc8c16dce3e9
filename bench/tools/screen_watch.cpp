// Watches the X screen and reports when it came to rest, for benchmarks that ask "when was it drawn":
//   screen_watch launch [SETTLE_MS] -- PROGRAM ARGS...   exec to the first frame equal to the final one
//   screen_watch key COMBO [SETTLE_MS]                    a key press (xdotool syntax, e.g. ctrl+c) to
//                                                        the last large change of the screen
// Drawing is followed through the X DAMAGE extension, so the watcher costs the X server nothing while
// the screen is still; "launch" reads the screen (and remembers a hash of it) after each burst of
// drawing. The screen has come to rest once something was drawn and then nothing for SETTLE_MS
// (default 4000 for "launch": a loaded machine may take seconds between the window and its page;
// 2000 for "key"). "key" ignores drawing smaller than half a percent of the screen (a blinking
// cursor), so it sees when output stops. Prints one line: milliseconds, or "timeout".
//   screen_watch glyph COMBO MIN_AREA [TIMEOUT_MS]        a key press to the first drawing of at least
//                                                        MIN_AREA pixels in all (a typed character's
//                                                        echo and the cursor moved on; a blinking cursor
//                                                        alone is smaller): key to glyph on screen
// SCREEN_WATCH_SAVE=FILE keeps the final frame of "launch" as a PPM picture.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGiveUpAfter = std::chrono::seconds(60);

class Screen {
 public:
  Screen() {
    display_ = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0;
    if (!display_ || !XDamageQueryExtension(display_, &event_base, &error_base)) {
      std::fprintf(stderr, "screen_watch: no display with the DAMAGE extension\n");
      std::exit(2);
    }
    damage_event_ = event_base + XDamageNotify;
    const int s = DefaultScreen(display_);
    width_ = DisplayWidth(display_, s);
    height_ = DisplayHeight(display_, s);
    XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportRawRectangles);
    XSync(display_, False);
  }
  ~Screen() { XCloseDisplay(display_); }

  // Waits up to `ms` for drawing; returns the area drawn (0 when nothing was).
  uint64_t drawn(int ms) {
    uint64_t area = 0;
    if (!XPending(display_)) {
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return 0;
    }
    while (XPending(display_)) {
      XEvent ev;
      XNextEvent(display_, &ev);
      if (ev.type == damage_event_) {
        const auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
        area += static_cast<uint64_t>(d->area.width) * d->area.height;
      }
    }
    return area;
  }

  std::vector<uint32_t> grab() {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, width_, height_, AllPlanes, ZPixmap);
    std::vector<uint32_t> px(pixels());
    for (int y = 0; y < height_; ++y)
      std::memcpy(&px[static_cast<size_t>(y) * width_], image->data + static_cast<size_t>(y) * image->bytes_per_line,
                  static_cast<size_t>(width_) * 4);
    XDestroyImage(image);
    return px;
  }

  uint64_t pixels() const { return static_cast<uint64_t>(width_) * height_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  Display* display_;
  int damage_event_ = 0;
  int width_, height_;
};

uint64_t fnv1a(const std::vector<uint32_t>& px) {
  uint64_t h = 1469598103934665603ULL;
  for (uint32_t p : px) h = (h ^ p) * 1099511628211ULL;
  return h;
}

double ms_since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

void save_ppm(const char* file, const std::vector<uint32_t>& px, const Screen& screen) {
  FILE* f = std::fopen(file, "wb");
  if (!f) return;
  std::fprintf(f, "P6 %d %d 255\n", screen.width(), screen.height());
  for (uint32_t p : px) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                  static_cast<unsigned char>(p)};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
}

int launch(std::chrono::milliseconds settle, char** argv) {
  Screen screen;
  const uint64_t before = fnv1a(screen.grab());
  screen.drawn(0);
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  struct Frame {
    Clock::time_point at;
    uint64_t hash;
  };
  std::vector<Frame> frames;
  std::vector<uint32_t> last;
  auto last_drawn = Clock::now();
  bool rested = false;
  while (Clock::now() - t0 < kGiveUpAfter) {
    if (screen.drawn(10) > 0) {
      const auto at = Clock::now();
      last_drawn = at;
      last = screen.grab();
      frames.push_back({at, fnv1a(last)});
    } else if (!frames.empty() && frames.back().hash != before && Clock::now() - last_drawn >= settle) {
      rested = true;
      break;
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (!rested) return std::puts("timeout"), 1;
  if (const char* file = std::getenv("SCREEN_WATCH_SAVE")) save_ppm(file, last, screen);
  // The first frame that already looked like the final one.
  size_t first = frames.size() - 1;
  while (first > 0 && frames[first - 1].hash == frames.back().hash) --first;
  std::printf("%.0f\n", ms_since(t0, frames[first].at));
  return 0;
}

int key(const std::string& combo, std::chrono::milliseconds settle) {
  Screen screen;
  const uint64_t large = screen.pixels() / 200;
  const auto t0 = Clock::now();
  const std::string cmd = "xdotool key --clearmodifiers " + combo;
  if (std::system(cmd.c_str()) != 0) return std::puts("xdotool failed"), 1;
  auto last_change = t0;
  while (Clock::now() - t0 < kGiveUpAfter) {
    if (screen.drawn(10) >= large)
      last_change = Clock::now();
    else if (Clock::now() - last_change >= settle) {
      std::printf("%.0f\n", ms_since(t0, last_change));
      return 0;
    }
  }
  return std::puts("timeout"), 1;
}

int glyph(const std::string& combo, uint64_t min_area, std::chrono::milliseconds give_up) {
  Screen screen;
  while (screen.drawn(0) > 0) {}
  const auto t0 = Clock::now();
  const std::string cmd = "xdotool key --clearmodifiers " + combo;
  if (std::system(cmd.c_str()) != 0) return std::puts("xdotool failed"), 1;
  uint64_t area = 0;
  while (Clock::now() - t0 < give_up) {
    area += screen.drawn(2);
    if (area >= min_area) {
      std::printf("%.1f\n", ms_since(t0, Clock::now()));
      return 0;
    }
  }
  return std::puts("timeout"), 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "launch") {
    int i = 2;
    std::chrono::milliseconds settle(4000);
    if (i < argc && std::strcmp(argv[i], "--") != 0) settle = std::chrono::milliseconds(std::atoi(argv[i++]));
    if (i < argc && std::strcmp(argv[i], "--") == 0) ++i;
    if (i >= argc) return std::fputs("screen_watch launch [SETTLE_MS] -- PROGRAM ARGS...\n", stderr), 2;
    return launch(settle, argv + i);
  }
  if (mode == "key" && argc > 2) return key(argv[2], std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 2000));
  if (mode == "glyph" && argc > 3)
    return glyph(argv[2], std::strtoull(argv[3], nullptr, 10),
                 std::chrono::milliseconds(argc > 4 ? std::atoi(argv[4]) : 5000));
  std::fputs(
      "usage: screen_watch launch [SETTLE_MS] -- PROGRAM ARGS... | screen_watch key COMBO [SETTLE_MS] | "
      "screen_watch glyph COMBO MIN_AREA [TIMEOUT_MS]\n",
      stderr);
  return 2;
}
