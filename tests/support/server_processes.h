#pragma once
// The server processes that serve this test process's own connections to a server on this machine,
// found through the connections' sockets, so that a test can stop or kill its own sessions while
// tests beside it hold sessions of the same user on the same server.
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace tarvel::test {

inline std::vector<pid_t> pids_printed_by(const std::string& command) {
  std::vector<pid_t> pids;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    long pid = 0;
    while (std::fscanf(out, "%ld", &pid) == 1) pids.push_back(static_cast<pid_t>(pid));
    ::pclose(out);
  }
  return pids;
}

// The processes holding the server's end of each connection this process has to `port`; with
// `child_name`, their children of that name instead (Dropbear's sftp-server).
inline std::vector<pid_t> server_processes_of_own_connections(uint16_t port, const std::string& child_name = "") {
  const std::string p = std::to_string(port);
  std::string script = "for lp in $(ss -Htnp state established '( dport = :" + p +
      " )' | grep 'pid=" + std::to_string(::getpid()) +
      ",' | awk '{print $3}' | sed 's/.*://'); do ss -Htnp state established \"( sport = :" + p +
      " and dport = :$lp )\" | grep -o 'pid=[0-9]*' | cut -d= -f2; done | sort -u";
  if (!child_name.empty()) script = "for s in $(" + script + "); do pgrep -P \"$s\" -x '" + child_name + "'; done";
  std::set<pid_t> unique;
  for (pid_t pid : pids_printed_by(script))
    if (pid != ::getpid()) unique.insert(pid);
  return {unique.begin(), unique.end()};
}

// Sends `sig` to each; true when there was at least one and each took it.
inline bool signal_processes(const std::vector<pid_t>& pids, int sig) {
  bool all = !pids.empty();
  for (pid_t pid : pids) all &= ::kill(pid, sig) == 0;
  return all;
}

}  // namespace tarvel::test
