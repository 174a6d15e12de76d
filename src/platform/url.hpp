#pragma once

#include <string>

namespace quorlin::platform {

// Hands the address to the desktop's opener ("xdg-open", found on PATH) as one argument of its
// own, never through a shell, and returns at once. False when the opener could not be started;
// what the opener does with the address afterwards is not reported.
bool open_url(const std::string& url);

}  // namespace quorlin::platform
