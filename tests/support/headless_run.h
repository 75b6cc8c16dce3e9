#pragma once
// Runs the headless driver as a separate process: request lines in, answer lines out.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef TARVEL_HEADLESS_BINARY
#error "TARVEL_HEADLESS_BINARY must name the headless driver"
#endif

namespace tarvel::test {

struct HeadlessRun {
  int exit_code = -1;
  std::vector<std::string> out_lines;
  std::string err;
};

inline std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the driver with `input` on standard input and XDG_DATA_HOME=`data_home`; `environment` is
// prepended to the command line as given (for example "SSH_TARVEL_LOG=debug ").
inline HeadlessRun run_headless(const std::filesystem::path& data_home, const std::string& input,
                                const std::string& environment = "") {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "tarvel-run-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  std::ofstream(dir / "in") << input;
  const std::string cmd = "env -u SSH_TARVEL_LOG XDG_DATA_HOME='" + data_home.string() + "' " + environment +
      " timeout 60 '" TARVEL_HEADLESS_BINARY "' < '" + (dir / "in").string() + "' > '" + (dir / "out").string() +
      "' 2> '" + (dir / "err").string() + "'";
  HeadlessRun r;
  const int status = std::system(cmd.c_str());
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream out(read_text_file(dir / "out"));
  for (std::string line; std::getline(out, line);) r.out_lines.push_back(line);
  r.err = read_text_file(dir / "err");
  fs::remove_all(dir);
  return r;
}

}  // namespace tarvel::test
