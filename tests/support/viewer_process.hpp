#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include "support/xvfb.hpp"

#ifndef QUORLIN_VIEWER_PATH
#define QUORLIN_VIEWER_PATH ""
#endif
#ifndef QUORLIN_CORPUS_DIR
#define QUORLIN_CORPUS_DIR ""
#endif

// Small tools for tests that run the real viewer as a process under a virtual X server.
namespace quorlin::test {

// Waits in test scripts are bounded by the clock, not by a count of polls: on a loaded machine
// each poll (a grab, a comparison) takes longer, and a count would give up early. The bounds
// are far above what a working viewer needs; a passing run never reaches them.
// `before SECONDS` sets the deadline "$end"; `in_time` holds until it passes.
inline constexpr const char* SCRIPT_CLOCK = R"sh(
before() { end=$(( $(date +%s) + $1 )); }
in_time() { [ "$(date +%s)" -lt "$end" ]; }
)sh";

// The end of a test script: Escape to the window "$id", a bounded wait for the viewer "$pid",
// and its exit status into rc.txt.
inline constexpr const char* QUIT_VIEWER_AND_RECORD_STATUS =
    R"sh(xdotool windowfocus --sync "$id" key Escape
before 60
while in_time && kill -0 $pid 2>/dev/null; do sleep 0.1; done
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

// The shell functions of a viewer script: `fail TEXT` (into failures.txt), `wait_log PATTERN N`
// (bounded wait for the Nth matching log line), `capture NAME` (S, then the written picture moved
// to NAME.png), `grab NAME` (the window into NAME.png), `differs A B GEOMETRY` (how many pixels of
// the two grabs differ inside WxH+X+Y), `wait_change NAME REF GEOMETRY` and
// `wait_same NAME REF GEOMETRY` (grab NAME until it differs from REF there, or until it is the
// same), `ink NAME GEOMETRY COLOUR` (how many pixels there are not the fill COLOUR), `settle NAME`
// (grab NAME once the window is drawn and stays the same) and `wait_file FILE PATTERN` (bounded
// wait for a line in a file). Once something failed the waits give up at once: the test then
// ends on its first failure, with the viewer's log, well before its own time limit.
inline constexpr const char* VIEWER_SCRIPT_FUNCTIONS = R"sh(
fail() { echo "$1" >> failures.txt; }
failed() { [ -s failures.txt ]; }
wait_log() {
  failed && return 1
  before 120
  while [ "$(grep -c -- "$1" log.txt)" -lt "$2" ]; do
    in_time || { fail "no line '$1' (x$2)"; return 1; }; sleep 0.05
  done
}
captures=0
capture() {
  captures=$((captures+1))
  xdotool key s
  wait_log 'vue enregistree dans ' $captures || return 1
  f=$(grep 'vue enregistree dans ' log.txt | sed -n "${captures}p" | sed 's/.*vue enregistree dans //')
  mv "$f" "$1.png" || fail "capture $1: no file $f"
}
grab() { import -window "$id" "$1.png"; }
differs() {
  convert "$1.png" -crop "$3" +repage first.png
  convert "$2.png" -crop "$3" +repage second.png
  compare -metric AE first.png second.png null: 2>&1 | awk '{ printf "%d", $1 }'
}
wait_change() {
  failed && return 1
  before 60
  while in_time; do
    grab "$1"; [ "$(differs "$2" "$1" "$3")" -gt 20 ] && return 0; sleep 0.1
  done
  fail "$1 never differed from $2 in $3"; return 1
}
wait_same() {
  failed && return 1
  before 60
  while in_time; do
    grab "$1"; [ "$(differs "$2" "$1" "$3")" -eq 0 ] && return 0; sleep 0.1
  done
  fail "$1 never came back to $2 in $3"; return 1
}
ink() {
  convert "$1.png" -crop "$2" +repage -fuzz 3% -fill black -opaque "$3" -fill white +opaque black \
    -format '%[fx:int(mean*w*h)]' info:
}
settle() {
  failed && return 1
  grab "$1"; before 60
  while in_time; do
    sleep 0.2; grab settle_next
    if [ "$(differs "$1" settle_next 4000x4000+0+0)" -eq 0 ] &&
       [ "$(ink "$1" 4x4+0+0 '#000000')" -gt 0 ]; then return 0; fi
    mv settle_next.png "$1.png"
  done
  fail "the screen never settled for $1"; return 1
}
wait_file() {
  failed && return 1
  before 60
  while ! grep -q -- "$2" "$1" 2>/dev/null; do
    in_time || { fail "no line '$2' in $1"; return 1; }; sleep 0.05
  done
}
)sh";

struct ViewerScript {
    std::string argument;      // the viewer's command-line argument, if any
    std::string started_line;  // the log line that says the viewer is ready
    std::string body;          // shell run once the window is found, with $id and $pid
    std::string environment = "QUORLIN_LOG=quorlin=info,warn";
    // The settings file written before the start; none leaves the folder as it is.
    std::optional<std::string> settings = std::string(ABOUT_HIDDEN);
};

// Runs the viewer under a virtual X server with LOCALAPPDATA = `folder` and runs `body` against
// it; the viewer is then stopped with Escape and its exit status written to rc.txt. Returns the
// viewer's log.
inline std::string run_viewer_script(const std::filesystem::path& folder,
                                     const ViewerScript& script) {
    if (script.settings) write_settings(folder, *script.settings);
    std::ofstream(folder / "run.sh") << "#!/bin/sh\n"
                                     << SCRIPT_CLOCK << VIEWER_SCRIPT_FUNCTIONS << R"sh(
"$VIEWER" $ARG 2> log.txt &
pid=$!
# A viewer that never started has no window to wait for.
if wait_log "$STARTED" 1; then
  id=$(xdotool search --sync --onlyvisible --name '^Quorlin' | head -n 1)
  xdotool getwindowgeometry --shell "$id" > geometry.txt
  xdotool windowfocus --sync "$id"
fi
. ./body.sh
kill -0 $pid 2>/dev/null && xdotool key Escape
before 60
while in_time && kill -0 $pid 2>/dev/null; do sleep 0.05; done
kill $pid 2>/dev/null
wait $pid
echo $? > rc.txt
)sh";
    std::ofstream(folder / "body.sh") << script.body;
    const std::string work = folder.string();
    const std::string command =
        "cd '" + work + "' && VIEWER='" QUORLIN_VIEWER_PATH "' ARG='" + script.argument +
        "' STARTED='" + script.started_line + "' LOCALAPPDATA='" + work +
        "' QUORLIN_NO_CACHE=1 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 " + script.environment + " " +
        std::string(test::ON_VIRTUAL_DISPLAY) + " sh run.sh > xvfb.txt 2>&1";
    std::system(command.c_str());
    return read_text(folder / "log.txt");
}

inline int exit_code(const std::filesystem::path& folder) {
    const auto rc = read_text(folder / "rc.txt");
    return rc.empty() ? -1 : std::atoi(rc.c_str());
}

}  // namespace quorlin::test
