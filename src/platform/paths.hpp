#pragma once

#include <filesystem>
#include <optional>

namespace quorlin::platform {

// The folder under which "Quorlin/settings.txt" lives: LOCALAPPDATA when set, else the XDG
// configuration folder, else the temporary folder.
std::filesystem::path settings_base_folder();

// The folder under which "Quorlin/cache" lives: LOCALAPPDATA when set, else the XDG cache
// folder, else the temporary folder.
std::filesystem::path cache_base_folder();

std::filesystem::path temp_folder();

// The folder a view capture falls back to: USERPROFILE + "Pictures" when that variable is
// present (whatever its value), else XDG_PICTURES_DIR, else $HOME/Pictures; nothing without any.
std::optional<std::filesystem::path> pictures_folder();

// The folder of the running program's executable, or nothing when the system does not say.
std::optional<std::filesystem::path> own_executable_folder();

// Creates the folder and its missing parents, owner-only. False when it cannot.
bool create_private_folders(const std::filesystem::path& folder);

}  // namespace quorlin::platform
