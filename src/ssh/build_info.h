#pragma once
// What `--version` prints: the product's version and the libssh2 linked into it, so that a packager
// can tell whether a libssh2 security fix is inside.
#include <string>

namespace tarvel {

// "OmbrelSSH Tarvel 0.3.1" and, on a line of its own, the libssh2 linked in: its version, the
// Debian source package it was built from and the patches applied to it.
std::string version_text();

}  // namespace tarvel
