// ssh-tarvel-headless: the command table without a window. One JSON request per line on standard
// input, one JSON answer or event per line on standard output.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "ssh/build_info.h"
#include "startup/startup.h"
#include "bridge/app_context.h"
#include "bridge/dispatcher.h"
#include "headless/line_protocol.h"

namespace {

// Every line is written whole, whichever thread writes it.
class StdoutWriter final : public tarvel::EventSink {
 public:
  void write_line(const std::string& line) {
    std::lock_guard lock(lock_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void emit(std::string_view event, nlohmann::json payload) override { write_line(tarvel::event_line(event, payload)); }

 private:
  std::mutex lock_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--version") {
    std::fputs(tarvel::version_text().c_str(), stdout);
    return 0;
  }
  tarvel::keep_freed_memory_for_reuse();
  auto folder = tarvel::prepare_data_folder_and_log();
  if (!folder) {
    std::fprintf(stderr, "ssh-tarvel-headless: cannot start: %s\n", folder.error().c_str());
    return 1;
  }
  tarvel::raise_descriptor_limit();
  StdoutWriter out;
  tarvel::AppContext context(*folder, out);
  tarvel::Dispatcher dispatcher(context);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json id;
    auto request = tarvel::parse_request_line(line, id);
    if (!request) {
      out.write_line(tarvel::answer_line(id, std::move(request).take_error()));
      continue;
    }
    auto& r = *request;
    dispatcher.dispatch(
        r.cmd, std::move(r.args), std::move(r.duplicates),
        [&out, id = r.id](tarvel::CommandResult result) { out.write_line(tarvel::answer_line(id, result)); });
  }
  dispatcher.wait_idle();
  // Every call is answered; what stopped transfers left to the background (removing their temporary
  // files) gets a moment to finish.
  dispatcher.shut_down(std::chrono::seconds(3));
  std::fflush(stdout);
  // Like the window, nothing is closed in an orderly way at exit: sockets close with the process.
  _exit(0);
}
