/*
 * Checks which environment variable decides the pictures folder when several are set, with one
 * table row per situation.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/paths.hpp"
#include "support/env_guard.hpp"

namespace quorlin::platform {
namespace {

using test::EnvGuard;

TEST(PicturesFolder, ProfileThenXdgThenHome) {
    struct Case {
        const char* profile;
        const char* xdg;
        const char* home;
        std::optional<std::filesystem::path> expected;
    };
    // nullptr stands for an unset variable and "" for an empty one. An empty USERPROFILE still
    // wins and gives the relative path Pictures, while an empty XDG_PICTURES_DIR is passed over in
    // favour of HOME.
    const Case cases[] = {
        {"/users/me", "/x/pics", "/home/me", std::filesystem::path("/users/me/Pictures")},
        {"", "/x/pics", "/home/me", std::filesystem::path("Pictures")},  // present, any value
        {nullptr, "/x/pics", "/home/me", std::filesystem::path("/x/pics")},
        {nullptr, "", "/home/me", std::filesystem::path("/home/me/Pictures")},
        {nullptr, nullptr, "/home/me", std::filesystem::path("/home/me/Pictures")},
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // The guards last for one pass, so a row sets all three variables afresh.
        EnvGuard profile("USERPROFILE", c.profile);
        EnvGuard xdg("XDG_PICTURES_DIR", c.xdg);
        EnvGuard home("HOME", c.home);
        EXPECT_EQ(pictures_folder(), c.expected)
            << (c.profile ? c.profile : "-") << " " << (c.xdg ? c.xdg : "-");
    }
}

}  // namespace
}  // namespace quorlin::platform
