#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The native open-file dialog (GTK here). Kept apart from the rest of platform/ so that only
// the viewer links the toolkit.
namespace quorlin::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string_view> extensions;  // lower case, without the dot
};

// A case-insensitive glob for an extension: "step" gives "*.[sS][tT][eE][pP]".
std::string case_insensitive_pattern(std::string_view extension);

// Prepares the toolkit of the native dialog; call once after the window shell. False when no
// dialog can be shown (the viewer then runs without one).
bool init_file_dialogs();

// Shows the native open-file dialog (after init_file_dialogs succeeded) and waits for it: the
// chosen file, or none when cancelled.
std::optional<std::filesystem::path> show_open_dialog(const std::vector<FileFilter>& filters);

}  // namespace quorlin::platform
