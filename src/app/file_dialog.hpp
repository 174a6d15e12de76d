#pragma once

#include <vector>

#include "platform/desktop/file_dialog.hpp"

namespace quorlin::app {

// "Fichiers CAO" with every known extension, then one filter per format in display order.
std::vector<platform::FileFilter> open_dialog_filters();

}  // namespace quorlin::app
