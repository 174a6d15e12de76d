#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>
#include <utility>
#include <optional>
#include <vector>

// The one process-wide logger. Lines go to standard error as
// "[<UTC time> <LEVEL> <target>] <message>", further message lines indented by four blanks.
// The filter comes from QUORLIN_LOG (default "quorlin=info,warn"), the colour style from
// QUORLIN_LOG_STYLE ("auto", "always", "never").
namespace quorlin::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

struct Options {
    bool milliseconds = false;  // the viewer stamps lines with milliseconds, diag in whole seconds
};

// Sets the logger up from the environment. Call once, at program start.
void init(const Options& options);

// Same, with an explicit filter and a sink, for tests.
void init_for_test(std::string_view filter, bool milliseconds,
                   void (*sink)(std::string_view line, void* context), void* context);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);
void flush();

// Whether lines carry milliseconds (the style `init` was given), so a worker process can write
// its lines in the same style.
bool stamps_milliseconds();

// Parses a filter like "quorlin=info,warn" and answers the level in force for a target: the
// most specific (longest) matching target prefix wins, else the bare level, else Error.
class Filter {
public:
    explicit Filter(std::string_view text);
    Level level_for(std::string_view target) const;

private:
    struct Directive {
        std::string target;
        Level level;
    };
    std::vector<Directive> directives_;
    std::optional<Level> default_level_;
};

// Formats one log line (without the trailing newline); `utc_seconds`/`nanos` is the time.
std::string format_line(long long utc_seconds, unsigned nanos, bool milliseconds, Level level,
                        std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::Error))
        write(target, Level::Error, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::Warn))
        write(target, Level::Warn, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::Info))
        write(target, Level::Info, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::Debug))
        write(target, Level::Debug, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::Trace))
        write(target, Level::Trace, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace quorlin::log
