#pragma once
#include <string>

namespace tarvel {

// A random version 4 UUID from the OS random source, in lower case.
std::string random_uuid_v4();

}  // namespace tarvel
