/*
 * Picks base folders from environment variables, and finds or makes folders on disk. The settings
 * and cache lookups share one chain of choices that ends at the temporary folder, while the
 * pictures and executable lookups return nothing when they run out of sources. Failed filesystem
 * calls are reported through error codes and return values.
 */
#include "platform/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace quorlin::platform {

namespace {

// An environment variable as a path; empty values count as absent, as XDG asks.
std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    return std::filesystem::path(value);
}

std::filesystem::path xdg_folder(const char* variable, const char* home_relative) {
    if (const char* local = std::getenv("LOCALAPPDATA")) return std::filesystem::path(local);
    // A relative value is passed over: with XDG_CONFIG_HOME=conf and HOME=/home/u the result is
    // /home/u/.config.
    if (auto folder = env_path(variable); !folder.empty() && folder.is_absolute()) return folder;
    if (auto home = env_path("HOME"); !home.empty()) return home / home_relative;
    return temp_folder();
}

}  // namespace

std::filesystem::path temp_folder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : folder;
}

std::filesystem::path settings_base_folder() {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path cache_base_folder() {
    return xdg_folder("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> pictures_folder() {
    if (const char* profile = std::getenv("USERPROFILE"))
        return std::filesystem::path(profile) / "Pictures";
    if (auto pictures = env_path("XDG_PICTURES_DIR"); !pictures.empty()) return pictures;
    if (auto home = env_path("HOME"); !home.empty()) return home / "Pictures";
    return std::nullopt;
}

std::optional<std::filesystem::path> own_executable_folder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path()) return std::nullopt;
    return executable.parent_path();
}

bool create_private_folders(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return true;
    const auto parent = folder.parent_path();
    // Parents come first, since mkdir makes one level only. The root is its own parent, so the
    // comparison ends the recursion there.
    if (!parent.empty() && parent != folder && !create_private_folders(parent)) return false;
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    // mkdir also fails when another process made the folder in the meantime, which still counts as
    // success.
    return std::filesystem::is_directory(folder, error);
}

}  // namespace quorlin::platform
