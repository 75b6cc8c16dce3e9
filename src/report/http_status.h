#pragma once
#include <string>

namespace tarvel {

// "404 Not Found": the code and its standard reason phrase, or "<unknown status code>".
std::string http_status_text(long code);

}  // namespace tarvel
