// A request line of the headless driver (and the command JSON the page sends): parsed, then answered.
#include <cstdint>
#include <string_view>

#include "headless/line_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  nlohmann::json id;
  auto request = tarvel::parse_request_line(line, id);
  if (request.ok()) {
    (void)tarvel::answer_line(request->id, nlohmann::ordered_json(request->args));
  } else {
    (void)tarvel::answer_line(id, tarvel::make_error(request.error()));
  }
  return 0;
}
