#pragma once
// The descriptors and threads of this process, to see that a load leaves none behind.
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace tarvel::test {

struct ProcessLevels {
  size_t fds = 0;
  size_t threads = 0;
  std::multiset<std::string> fd_kinds;  // what each descriptor is ("socket", "anon_inode:[eventfd]", a path)

  static ProcessLevels now() {
    namespace fs = std::filesystem;
    ProcessLevels l;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      ++l.fds;
      std::error_code ec;
      std::string target = fs::read_symlink(e.path(), ec).string();
      if (target.rfind("socket:", 0) == 0) target = "socket";
      l.fd_kinds.insert(target);
    }
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++l.threads;
    return l;
  }
  std::string text() const { return std::to_string(fds) + " fds, " + std::to_string(threads) + " threads"; }
  // The descriptors open now that were not at `before`, by kind.
  std::string added_since(const ProcessLevels& before) const {
    std::multiset<std::string> left = before.fd_kinds;
    std::string out;
    for (const auto& kind : fd_kinds) {
      if (auto it = left.find(kind); it != left.end())
        left.erase(it);
      else
        out += (out.empty() ? "" : ", ") + kind;
    }
    return out;
  }

  // Waits until the levels are back at (or below) `before` and `also` holds; false after `limit`.
  static bool return_to(
      const ProcessLevels& before, std::chrono::milliseconds limit,
      const std::function<bool()>& also = [] { return true; }) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const ProcessLevels l = now();
      if (l.fds <= before.fds && l.threads <= before.threads && also()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

// Established TCP connections of this process to 127.0.0.1:`port`.
inline size_t tcp_connections_to(uint16_t port) {
  namespace fs = std::filesystem;
  std::set<std::string> own;  // socket inodes of this process
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) own.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  size_t count = 0;
  char remote_port[8];
  std::snprintf(remote_port, sizeof remote_port, "%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "01" && remote == std::string("0100007F:") + remote_port && own.count(inode)) ++count;
  }
  return count;
}

}  // namespace tarvel::test
