#include <cstdio>

#include "loader/load.hpp"
#include "platform/log.hpp"

int main(int argc, char** argv) {
    quorlin::log::init({.milliseconds = false});
    if (argc < 2) {
        std::fputs("usage: diag <file.step>\n", stderr);
        return 2;
    }
    const auto result = quorlin::loader::load(argv[1]);
    if (!result.ok()) {
        std::fprintf(stderr, "error: %s\n", result.error().c_str());
        return 1;
    }
    std::printf("%s: %llu triangles\n", result->name.c_str(),
                static_cast<unsigned long long>(result->stats.triangles));
    return 0;
}
