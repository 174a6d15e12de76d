/*
 * Gives a test a private scratch folder for the lifetime of one object: the constructor claims an
 * unused name, operator/ builds paths inside it, and the destructor deletes the tree.
 */
#pragma once

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

namespace quorlin::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::random_device seed;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("quorlin-test-" + std::to_string(::getpid()) + "-" +
                            std::to_string(seed()));
            // create_directory returns false when the folder already exists, so a name clash draws
            // another number; real errors throw.
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace quorlin::test
