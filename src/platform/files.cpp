#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorlin::platform {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

std::string errno_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return make_error(errno_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return make_error(errno_text(errno));
    if (S_ISDIR(info.st_mode)) return make_error(errno_text(EISDIR));
    std::string bytes;
    if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return make_error(errno_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return make_error(errno_text(errno));
    if (S_ISDIR(info.st_mode)) return make_error(errno_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return make_error("not a regular file");
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return make_error(errno_text(EFBIG));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        if (n == 0) break;
        // The file may grow after fstat; the limit still holds.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            return make_error(errno_text(EFBIG));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid()) return make_error(errno_text(errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace quorlin::platform
