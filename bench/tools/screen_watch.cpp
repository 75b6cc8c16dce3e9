// Watches the X screen and reports when it came to rest, for benchmarks that ask "when was it drawn":
//   screen_watch launch [SETTLE_MS] -- PROGRAM ARGS...   exec to the first frame equal to the final one
//   screen_watch key COMBO [SETTLE_MS]                    a key press (xdotool syntax, e.g. ctrl+c) to
//                                                        the last large change of the screen
// The screen is sampled every few milliseconds through shared memory; it has come to rest once no
// change happened for SETTLE_MS (default 2000). "launch" counts every pixel; "key" ignores changes
// smaller than half a percent of the screen (a blinking cursor), so it sees when output stops.
// Prints one line: milliseconds, or "timeout".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSampleEvery = std::chrono::milliseconds(4);
constexpr auto kGiveUpAfter = std::chrono::seconds(60);

class Screen {
 public:
  Screen() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      std::fprintf(stderr, "screen_watch: no display\n");
      std::exit(2);
    }
    const int s = DefaultScreen(display_);
    width_ = DisplayWidth(display_, s);
    height_ = DisplayHeight(display_, s);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, s), DefaultDepth(display_, s), ZPixmap, nullptr,
                             &shm_, width_, height_);
    shm_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display_, &shm_);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
  }
  ~Screen() {
    XShmDetach(display_, &shm_);
    shmdt(shm_.shmaddr);
    XCloseDisplay(display_);
  }
  // The screen now, as 32-bit pixels.
  const uint32_t* grab() {
    XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
    return reinterpret_cast<const uint32_t*>(image_->data);
  }
  size_t pixels() const { return static_cast<size_t>(width_) * height_; }

 private:
  Display* display_;
  int width_, height_;
  XImage* image_;
  XShmSegmentInfo shm_{};
};

size_t changed_pixels(const uint32_t* a, const uint32_t* b, size_t n) {
  size_t d = 0;
  for (size_t i = 0; i < n; ++i) d += a[i] != b[i];
  return d;
}

double ms_since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

// Samples until the screen rests; returns the times of the first sample of each frame that differed
// from the one before by more than `min_changed` pixels, with the frames themselves when `keep`.
struct Watch {
  std::vector<Clock::time_point> changes;
  std::vector<std::vector<uint32_t>> frames;
  bool rested = false;
};

Watch watch(Screen& screen, Clock::time_point t0, std::chrono::milliseconds settle, size_t min_changed, bool keep) {
  Watch w;
  const size_t n = screen.pixels();
  std::vector<uint32_t> last(screen.grab(), screen.grab() + n);
  if (keep) w.frames.push_back(last);
  w.changes.push_back(Clock::now());
  auto last_change = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(kSampleEvery);
    const auto now = Clock::now();
    const uint32_t* px = screen.grab();
    if (changed_pixels(px, last.data(), n) > min_changed) {
      last.assign(px, px + n);
      w.changes.push_back(now);
      if (keep) w.frames.push_back(last);
      last_change = now;
    }
    if (now - last_change >= settle) {
      w.rested = true;
      return w;
    }
    if (now - t0 > kGiveUpAfter) return w;
  }
}

int launch(std::chrono::milliseconds settle, char** argv) {
  Screen screen;
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  Watch w = watch(screen, t0, settle, 0, true);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (!w.rested) return std::puts("timeout"), 1;
  // The first frame that already looked like the final one.
  size_t first = w.frames.size() - 1;
  while (first > 0 && w.frames[first - 1] == w.frames.back()) --first;
  std::printf("%.0f\n", ms_since(t0, w.changes[first]));
  return 0;
}

int key(const std::string& combo, std::chrono::milliseconds settle) {
  Screen screen;
  const size_t min_changed = screen.pixels() / 200;
  const auto t0 = Clock::now();
  const std::string cmd = "xdotool key --clearmodifiers " + combo;
  if (std::system(cmd.c_str()) != 0) return std::puts("xdotool failed"), 1;
  Watch w = watch(screen, t0, settle, min_changed, false);
  if (!w.rested) return std::puts("timeout"), 1;
  std::printf("%.0f\n", ms_since(t0, w.changes.back()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "launch") {
    int i = 2;
    std::chrono::milliseconds settle(2000);
    if (i < argc && std::strcmp(argv[i], "--") != 0) settle = std::chrono::milliseconds(std::atoi(argv[i++]));
    if (i < argc && std::strcmp(argv[i], "--") == 0) ++i;
    if (i >= argc) return std::fputs("screen_watch launch [SETTLE_MS] -- PROGRAM ARGS...\n", stderr), 2;
    return launch(settle, argv + i);
  }
  if (mode == "key" && argc > 2) return key(argv[2], std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 2000));
  std::fputs("usage: screen_watch launch [SETTLE_MS] -- PROGRAM ARGS... | screen_watch key COMBO [SETTLE_MS]\n", stderr);
  return 2;
}
