#pragma once
// What a private key file says about itself before it is used.
#include <string_view>

namespace tarvel {

// Whether the key in this text (a PEM, OpenSSH or PuTTY private key file) is locked with a pass
// phrase. Text that is no key file this program knows counts as not locked: the login then reports
// what is wrong with it.
bool private_key_needs_passphrase(std::string_view file_text);

}  // namespace tarvel
