#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef QUORLIN_VIEWER_PATH
#define QUORLIN_VIEWER_PATH ""
#endif
#ifndef QUORLIN_CORPUS_DIR
#define QUORLIN_CORPUS_DIR ""
#endif

// Small helpers for tests that run the real viewer as a process under a virtual X server.
namespace quorlin::test {

// The end of a test script: Escape to the window "$id", a bounded wait for the viewer "$pid",
// and its exit status into rc.txt.
inline constexpr const char* QUIT_VIEWER_AND_RECORD_STATUS =
    R"sh(xdotool windowfocus --sync "$id" key Escape
i=0
while [ $i -lt 100 ] && kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i+1)); done
kill $pid 2>/dev/null
wait $pid
echo $? > rc.txt
)sh";

// Writes "<folder>/Quorlin/settings.txt" before the viewer starts (LOCALAPPDATA = folder).
inline void write_settings(const std::filesystem::path& folder, const std::string& text) {
    std::filesystem::create_directories(folder / "Quorlin");
    std::ofstream(folder / "Quorlin" / "settings.txt") << text;
}

// Settings that keep the About window from covering the view at start-up.
inline constexpr const char* ABOUT_HIDDEN = "hide_about_on_startup = 1\n";

inline bool have_program(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The file's whole text, or empty text when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

}  // namespace quorlin::test
