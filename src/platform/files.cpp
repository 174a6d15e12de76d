/*
 * Reads and writes whole files through POSIX calls and returns failures as error text, mostly that
 * of errno. Readers open the path, check its kind with fstat, then read until the system reports
 * the end, taking the fstat size only as a first guess. replace_file writes a temporary beside the
 * target and renames it over the target as its last step, so a failure before that leaves the old
 * content in place.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <system_error>
#include <utility>

namespace quorlin::platform {

namespace {

// Sole owner of a descriptor, which it closes on every early return of the functions here; -1
// stands for none.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // The source is left with -1, so its destructor does not close the descriptor a second time.
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Returns false only when the system's close fails, with errno set by it. A repeated call does
    // nothing and returns true, which lets replace_file close early and the destructor run later.
    bool close() {
        if (fd_ < 0) return true;
        const int fd = fd_;
        // Cleared before the call, since after a failed close the number may already belong to
        // another file.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

std::string errno_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

namespace {

// Reads to the end of the file, straight into the result, refusing to grow past `max_bytes`.
Result<std::string> read_to_end(int fd, std::size_t expected, std::uint64_t max_bytes) {
    // One byte more than expected, so that the read that finds the end needs no growth: 100
    // expected bytes get a buffer of 101, and the second read returns 0 into the spare one. An
    // expected size of 0 starts with 2 bytes.
    std::string bytes(std::max<std::size_t>(expected, 1) + 1, '\0');
    std::size_t size = 0;
    for (;;) {
        // Grows before reading, because a read into no space returns 0 and would pass for the end
        // of the file.
        if (size == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        // The file may grow after fstat; the limit still holds.
        if (size > max_bytes) return make_error(errno_text(EFBIG));
    }
    bytes.resize(size);
    return bytes;
}

// One write may take only part of the bytes, so the loop goes on from where the last one stopped.
Result<void> write_all(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error(errno_text(errno));
        // Without this, a write that takes nothing would repeat forever.
        if (n == 0) return make_error(errno_text(EIO));
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// A file opened for reading, with the size fstat gives when it is a regular file (0 for a
// pipe or a device, which are read to their end); a folder is an error.
struct OpenedForReading {
    FileDescriptor file;
    std::size_t size_hint = 0;
};

Result<OpenedForReading> open_for_reading(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return make_error(errno_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return make_error(errno_text(errno));
    if (S_ISDIR(info.st_mode)) return make_error(errno_text(EISDIR));
    const bool sized = S_ISREG(info.st_mode) && info.st_size > 0;
    return OpenedForReading{std::move(file), sized ? static_cast<std::size_t>(info.st_size) : 0};
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    auto opened = open_for_reading(path);
    if (!opened) return make_error(opened.error());
    // The largest 64-bit value as the limit means no limit in practice.
    return read_to_end(opened->file.get(), opened->size_hint,
                       std::numeric_limits<std::uint64_t>::max());
}

// Unlike read_whole_file, it reads into memory that is not zeroed first, which spares a pass over
// a large file, and it turns a failed allocation into an error.
Result<FileBytes> read_file_bytes(const std::filesystem::path& path) {
    auto opened = open_for_reading(path);
    if (!opened) return make_error(opened.error());
    const FileDescriptor& file = opened->file;
    // One byte to spare, so that a file of the size fstat gave ends with a read of nothing.
    std::size_t capacity = opened->size_hint + 1;
    try {
        auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
        std::size_t size = 0;
        for (;;) {
            if (size == capacity) {
                // Only the `size` bytes read so far are copied. A pipe, with a hint of 0, starts
                // at 1 byte and goes to 2, 4, 8 and so on.
                auto larger = std::make_unique_for_overwrite<char[]>(2 * capacity);
                std::memcpy(larger.get(), bytes.get(), size);
                bytes = std::move(larger);
                capacity *= 2;
            }
            const ssize_t n = ::read(file.get(), bytes.get() + size, capacity - size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return make_error(errno_text(errno));
            }
            if (n == 0) break;
            size += static_cast<std::size_t>(n);
        }
        return FileBytes(std::move(bytes), size);
    } catch (const std::bad_alloc&) {
        return make_error(errno_text(ENOMEM));
    }
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; the type check
    // below then refuses it.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return make_error(errno_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return make_error(errno_text(errno));
    if (S_ISDIR(info.st_mode)) return make_error(errno_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return make_error("not a regular file");
    // Refuses a file already too large before any buffer is allocated for it; read_to_end applies
    // the same limit to what is really read.
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return make_error(errno_text(EFBIG));
    }
    return read_to_end(file.get(), static_cast<std::size_t>(info.st_size), max_bytes);
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    // O_TRUNC drops the old content at once, so a failed write leaves a partial file; replace_file
    // avoids that.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid()) return make_error(errno_text(errno));
    return write_all(file.get(), bytes);
}

namespace {

Result<void> sync_file(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return make_error(errno_text(errno));
    }
    return {};
}

// O_EXCL makes the name ours alone even if the random part repeats.
Result<std::filesystem::path> create_temporary(const std::filesystem::path& target,
                                               std::string_view extension, int& fd) {
    std::random_device seed;
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto path = target;
        // Keeps the temporary in the target's folder, and so on one file system, which rename
        // needs. For "a.json", process 1234, random value 0xab and extension "tmp", the name is
        // "a.1234-000000ab.tmp".
        path.replace_extension(
            fmt::format("{}-{:08x}.{}", static_cast<long>(::getpid()), seed(), extension));
        // The rename carries this mode over to the target, whatever mode the replaced file had.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return path;
        // A taken name or an interrupted call gets another try with a new random part; other
        // errors would only repeat.
        if (errno != EEXIST && errno != EINTR) return make_error(errno_text(errno));
    }
    return make_error(errno_text(EEXIST));
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, std::string_view temporary_extension,
                          std::string_view bytes) {
    int fd = -1;
    auto temporary = create_temporary(target, temporary_extension, fd);
    if (!temporary) return make_error(temporary.error());
    FileDescriptor file(fd);
    Result<void> stored = write_all(file.get(), bytes);
    // Flushed before the rename, or a crash could leave the target's name on a file whose data
    // never reached the disk.
    if (stored) stored = sync_file(file.get());
    // Some file systems report a failed write only at close, so its result is checked while the
    // old target still stands.
    if (stored && !file.close()) stored = make_error(errno_text(errno));
    if (stored && ::rename(temporary->c_str(), target.c_str()) != 0) {
        stored = make_error(errno_text(errno));
    }
    // The error text is already stored, so the cleanup calls cannot change it through errno.
    if (!stored) {
        file.close();
        ::unlink(temporary->c_str());
    }
    return stored;
}

}  // namespace quorlin::platform
