/*
 * Filters log messages by target and writes them through spdlog as single formatted lines. The
 * public calls share one process-wide state holding the filter, the spdlog logger and the
 * timestamp style, and each set-up replaces all three together. A message passes `enabled`, then
 * `write` packs target and text into one payload, and the formatter unpacks it again inside the
 * sink. The filter here is the real gate, since spdlog itself is set to let every level through.
 * Setting up before the first message is expected, but `write` falls back to the default set-up.
 */
#include "platform/log.hpp"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/env.hpp"

namespace quorlin::log {

namespace {

// spdlog carries a single payload, so the target travels in front of the text. The split is at the
// first separator: a message may contain this character, a target must not.
constexpr char TARGET_SEPARATOR = '\x1f';
// Targets starting with "quorlin" log from Info up, all others from Warn up.
constexpr std::string_view DEFAULT_FILTER = "quorlin=info,warn";

// Ignores case. An empty answer matters to the filter parser, which then takes a bare word for a
// target name.
std::optional<Level> parse_level(std::string_view word) {
    std::string lower(word);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn" || lower == "warning") return Level::Warn;
    if (lower == "error") return Level::Error;
    if (lower == "off") return Level::Off;
    return std::nullopt;
}

// Every name is padded to five characters; the colour range in the formatter counts on that width.
std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO ";
        case Level::Warn:
            return "WARN ";
        case Level::Error:
            return "ERROR";
        case Level::Off:
            break;
    }
    return "OFF  ";
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Trace:
            return spdlog::level::trace;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Info:
            return spdlog::level::info;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Error:
            return spdlog::level::err;
        case Level::Off:
            break;
    }
    return spdlog::level::off;
}

// Undoes `to_spdlog` for Trace to Error; any other spdlog level is shown as an error.
Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return Level::Trace;
        case spdlog::level::debug:
            return Level::Debug;
        case spdlog::level::info:
            return Level::Info;
        case spdlog::level::warn:
            return Level::Warn;
        default:
            return Level::Error;
    }
}

// Builds our line from a message whose payload is "<target>\x1f<text>"; the level name is the
// coloured range.
class LineFormatter final : public spdlog::formatter {
public:
    explicit LineFormatter(bool milliseconds) : milliseconds_(milliseconds) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string_view payload(msg.payload.data(), msg.payload.size());
        const auto split = payload.find(TARGET_SEPARATOR);
        const auto target = payload.substr(0, split);
        const auto text =
            split == std::string_view::npos ? std::string_view{} : payload.substr(split + 1);
        const auto since_epoch = msg.time.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        const auto nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
        const Level level = from_spdlog(msg.level);
        const std::string line = format_line(seconds.count(), static_cast<unsigned>(nanos.count()),
                                             milliseconds_, level, target, text);
        // The timestamp holds no blank, so the first one in the line precedes the level. In
        // "[2024-05-01T12:00:00Z INFO  quorlin] hi" it is at index 21, and the coloured range is
        // 22 to 27.
        const auto level_at = line.find(' ') + 1;
        msg.color_range_start = level_at;
        msg.color_range_end = level_at + 5;
        dest.append(line.data(), line.data() + line.size());
        dest.push_back('\n');
    }

    // spdlog clones a formatter when it needs another instance, so the timestamp style has to be
    // carried over.
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>(milliseconds_);
    }

private:
    bool milliseconds_;
};

// Hands finished lines to a test's callback.
class CallbackSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    CallbackSink(void (*sink)(std::string_view, void*), void* context)
        : sink_(sink), context_(context) {}

protected:
    // Runs with the base sink's mutex held: callbacks come one at a time, and a callback that logs
    // to this same sink would block on that lock. The line points into a local buffer, so the
    // callback must copy what it wants to keep.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string_view line(formatted.data(), formatted.size());
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        sink_(line, context_);
    }
    void flush_() override {}

private:
    void (*sink_)(std::string_view, void*);
    // Handed back untouched and not owned; it must stay valid as long as lines can reach this
    // sink.
    void* context_;
};

// The default filter lets `enabled` answer before any set-up, while a null `sink` marks that none
// has happened yet.
struct Logger {
    Filter filter{DEFAULT_FILTER};
    std::shared_ptr<spdlog::logger> sink;
    bool milliseconds = false;
};

// A function-local static is built at first use, so logging from another file's static initialiser
// still finds it constructed.
Logger& the_logger() {
    static Logger logger;
    return logger;
}

spdlog::color_mode colour_mode_from_env() {
    const auto style = platform::env_text("QUORLIN_LOG_STYLE");
    if (style == "always") return spdlog::color_mode::always;
    if (style == "never") return spdlog::color_mode::never;
    // An unset variable or any other word lands here, and spdlog then colours only when the output
    // is a terminal that supports it.
    return spdlog::color_mode::automatic;
}

void install(std::shared_ptr<spdlog::sinks::sink> sink, std::string_view filter, bool millis) {
    sink->set_formatter(std::make_unique<LineFormatter>(millis));
    auto logger = std::make_shared<spdlog::logger>("quorlin", std::move(sink));
    // The spdlog default of Info would drop Debug and Trace lines that our filter has already let
    // through.
    logger->set_level(spdlog::level::trace);
    // Flushing from Trace up means after each line, so the last lines before a crash are not left
    // in a buffer.
    logger->flush_on(spdlog::level::trace);
    Logger& state = the_logger();
    state.filter = Filter(filter);
    state.sink = std::move(logger);
    state.milliseconds = millis;
}

}  // namespace

// "debug, net=warn," gives the default level Debug and one directive, net at Warn; the empty item
// after the last comma is skipped. Of several bare levels the last one counts.
Filter::Filter(std::string_view text) {
    while (!text.empty()) {
        const auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.empty()) continue;
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) {
            if (auto level = parse_level(item)) {
                default_level_ = level;
            } else {
                // A bare word that is no level names a target shown at every level.
                directives_.push_back({std::string(item), Level::Trace});
            }
            continue;
        }
        // An item with an unknown level is dropped: "net=loud" leaves net to the other directives
        // or the default.
        if (auto level = parse_level(item.substr(equals + 1))) {
            directives_.push_back({std::string(item.substr(0, equals)), *level});
        }
    }
}

Level Filter::level_for(std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& directive : directives_) {
        // A plain prefix test with no regard for name boundaries, so "quorlin" also matches
        // "quorlin_tools".
        if (target.substr(0, directive.target.size()) != directive.target) continue;
        // With "quorlin=info,quorlin::net=debug" the target "quorlin::net::tcp" gets Debug in
        // either order. `>=` lets the later of two equal targets win.
        if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
    }
    if (best != nullptr) return best->level;
    return default_level_.value_or(Level::Error);
}

std::string format_line(long long utc_seconds, unsigned nanos, bool milliseconds, Level level,
                        std::string_view target, std::string_view message) {
    const std::time_t time = static_cast<std::time_t>(utc_seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    std::string line =
        fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                    utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // Integer division cuts instead of rounding, so 999999999 ns gives .999 and stays at three
    // digits.
    if (milliseconds) line += fmt::format(".{:03}", nanos / 1000000u);
    line += "Z ";
    line += level_name(level);
    line += ' ';
    line += target;
    line += "] ";
    for (char c : message) {
        line += c;
        // "a\nb" becomes "a\n    b", which keeps continuation lines apart from lines that open
        // with a timestamp.
        if (c == '\n') line += "    ";
    }
    return line;
}

void init(const Options& options) {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(colour_mode_from_env());
    const auto filter = platform::env_text("QUORLIN_LOG");
    // The view points into the local `filter`, which lives until `install` returns; the parsed
    // filter keeps its own copies of the target names.
    install(std::move(sink), filter ? std::string_view(*filter) : DEFAULT_FILTER,
            options.milliseconds);
}

void init_for_test(std::string_view filter, bool milliseconds,
                   void (*sink)(std::string_view line, void* context), void* context) {
    install(std::make_shared<CallbackSink>(sink, context), filter, milliseconds);
}

bool enabled(std::string_view target, Level level) {
    // Relies on the numeric order of Level. A target set to Off is above every real level and so
    // silent; a message at Off is refused first, as Off >= Off would let it through.
    return level != Level::Off && level >= the_logger().filter.level_for(target);
}

// Does not consult the filter itself; the logging templates ask `enabled` first, which also spares
// them formatting a message nobody sees.
void write(std::string_view target, Level level, std::string_view message) {
    Logger& state = the_logger();
    // A program that logs before setting the logger up gets the default one, once, even when
    // its first lines come from several worker threads at the same time.
    static std::once_flag lazy_init;
    std::call_once(lazy_init, [&state] {
        if (!state.sink) init(Options{});
    });
    std::string payload;
    payload.reserve(target.size() + 1 + message.size());
    payload.append(target);
    payload += TARGET_SEPARATOR;
    payload.append(message);
    // The payload goes in as an argument, not as the format string, so braces in a message are
    // printed as they are.
    state.sink->log(to_spdlog(level), "{}", payload);
}

bool stamps_milliseconds() {
    return the_logger().milliseconds;
}

void flush() {
    // Before any set-up there is no sink and nothing to flush.
    if (auto& sink = the_logger().sink) sink->flush();
}

}  // namespace quorlin::log
