/*
 * Starts the desktop's opener for an address in a detached process. The program is looked up and
 * the argument list built before the first fork, and the short-lived child is reaped before
 * open_url returns. The opener itself runs on with its standard streams on /dev/null.
 */
#include "platform/url.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quorlin::platform {

namespace {

constexpr const char* OPENER = "xdg-open";

// Looked up before forking: between fork and exec only async-signal-safe calls are allowed.
std::optional<std::string> find_on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    const std::string_view list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The bound is inclusive so that a trailing colon yields a last, empty entry: "/usr/bin:"
    // tries /usr/bin, then the current folder.
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        std::string folder(list.substr(start, end - start));
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + std::string(program);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

bool open_url(const std::string& url) {
    const auto opener = find_on_path(OPENER);
    if (!opener) return false;
    char* const arguments[] = {const_cast<char*>(OPENER), const_cast<char*>(url.c_str()), nullptr};
    // Forked twice so the opener is nobody's child here and never stays behind as a zombie.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const pid_t grandchild = ::fork();
        // _exit skips the exit handlers and stream buffers copied from the parent, which would
        // otherwise run or be written twice.
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execv(opener->c_str(), arguments);
        ::_exit(127);
    }
    // This is the intermediate child's status: 0 when the second fork worked, 1 when it did not.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quorlin::platform
