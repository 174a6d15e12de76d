/*
 * Turns a load request, its options and a worker's answer into bytes and back. Encoders and
 * decoders work in pairs: the order of the writes in one is the order of the reads in the other,
 * so both must change together. The decoders take fields from the front, refuse a missing, unknown
 * or left-over piece, and give an empty optional rather than a partly filled value. An answer
 * opens with a magic and a kind byte, which choose between a counted text and a counted cache
 * encoding followed by a tail of extra fields.
 */
#include "loader/worker_protocol.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <string>

#include "loader/cache.hpp"
#include "model/text.hpp"
#include "platform/env.hpp"

namespace quorlin::loader {

namespace {

constexpr std::string_view OPTIONS_VERSION = "v2";
constexpr std::string_view ANSWER_MAGIC = "QLWORK01";
constexpr char MODEL_ANSWER = 'M';
constexpr char MESSAGE_ANSWER = 'E';
// A stage takes at least an 8-byte name length and an 8-byte duration, even with an empty name;
// `read_stages` checks a received count against this before it reserves memory.
constexpr std::uint64_t STAGE_MIN_BYTES = 8 + 8;
constexpr std::size_t REQUEST_FIELD_COUNT = 5;
constexpr char REQUEST_FIELD_END = '\0';

// Stage names are static texts in a model; a received name must be one of these.
constexpr std::array<const char*, 4> STAGE_NAMES{"read", "parse", "mesh", "volume"};

// Little-endian output, as the cache writes it.
class AnswerWriter {
public:
    void byte(char value) { out_ += value; }
    // The shifts put the lowest byte first whatever the machine's own byte order: 258 is written
    // as 2, 1 and six zero bytes.
    void u64(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) out_ += static_cast<char>((value >> (8 * i)) & 0xff);
    }
    void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
    void f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }
    // The length goes first, so the text needs no terminator: "read" takes 8 + 4 = 12 bytes.
    void text(std::string_view value) {
        u64(value.size());
        out_ += value;
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Without a format or precision, `to_chars` gives the shortest text that reads back to the same
// double, whatever the locale. It fits well within 64 bytes and has no terminating NUL, hence the
// end pointer.
std::string real_text(double value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

// Reads the fields of an options line one by one, each "key=value", in a fixed order.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : rest_(text) {}

    // Splits at the next ';'. The last field has none after it and sets `done_`, which tells an
    // empty last field from no field: "a;" gives "a", then an empty field, then nothing.
    std::optional<std::string_view> next_raw() {
        if (done_) return std::nullopt;
        const auto separator = rest_.find(';');
        const std::string_view field = rest_.substr(0, separator);
        if (separator == std::string_view::npos) {
            done_ = true;
        } else {
            rest_.remove_prefix(separator + 1);
        }
        return field;
    }
    // The value of the next field, which must be "key=value".
    std::optional<std::string_view> value_of(std::string_view key) {
        // `starts_with` is tested first, so the `substr` after it can't start past the end. The
        // "=" test keeps a key from matching a longer one that begins with it. A field is used up
        // even when it doesn't match.
        const auto field = next_raw();
        if (!field || !field->starts_with(key) || field->substr(key.size(), 1) != "=")
            return std::nullopt;
        return field->substr(key.size() + 1);
    }
    bool at_end() const { return done_; }

private:
    std::string_view rest_;
    bool done_ = false;
};

// How each type of option is written in the line, and read back: a real so that it reads back
// to the same bits, a flag as 1 or 0, the engine and a choice of faces as their words, a count in
// decimal. A read that fails leaves the field as it was and says so.
std::string option_text(double value) {
    return real_text(value);
}
std::string option_text(bool flag) {
    return flag ? "1" : "0";
}
std::string option_text(model::Engine engine) {
    return model::engine_word(engine);
}
std::string option_text(model::OnlyFaces only) {
    return std::string(model::only_word(only));
}
std::string option_text(std::uint64_t value) {
    return std::to_string(value);
}

bool read_option(std::string_view text, double& value) {
    const auto read = platform::parse_real(text);
    if (read) value = *read;
    return read.has_value();
}
bool read_option(std::string_view text, bool& flag) {
    if (text != "1" && text != "0") return false;
    flag = text == "1";
    return true;
}
bool read_option(std::string_view text, model::Engine& engine) {
    // Compares with the same `engine_word` the writer uses, but only for the engines listed here:
    // one left out could be written and not read back.
    for (const auto candidate : {model::Engine::Occt, model::Engine::Natif}) {
        if (text == model::engine_word(candidate)) {
            engine = candidate;
            return true;
        }
    }
    return false;
}
bool read_option(std::string_view text, model::OnlyFaces& only) {
    for (const auto candidate :
         {model::OnlyFaces::Both, model::OnlyFaces::Fast, model::OnlyFaces::Retrimmed}) {
        if (text == model::only_word(candidate)) {
            only = candidate;
            return true;
        }
    }
    return false;
}
bool read_option(std::string_view text, std::uint64_t& value) {
    const auto read = platform::parse_unsigned<std::uint64_t>(text);
    if (read) value = *read;
    return read.has_value();
}

std::optional<FileFormat> format_named(std::string_view name) {
    for (const FileFormat format : DISPLAY_ORDER) {
        if (name == format_name(format)) return format;
    }
    return std::nullopt;
}

std::int64_t nanoseconds(model::Duration duration) {
    return static_cast<std::int64_t>(duration.count());
}

std::optional<model::Duration> read_duration(CacheBytes& in) {
    const auto ns = in.i64();
    if (!ns || *ns < 0) return std::nullopt;
    return model::Duration(*ns);
}

// Returns the static literal, not the received bytes, so the name in a timing stays valid after
// the answer's buffer is gone. An unlisted name gives null, and the whole answer is then refused.
const char* known_stage(std::string_view name) {
    for (const char* stage : STAGE_NAMES) {
        if (name == stage) return stage;
    }
    return nullptr;
}

std::optional<std::vector<model::StageTiming>> read_stages(CacheBytes& in) {
    const auto count = in.u64();
    if (!count || !in.fits(*count, STAGE_MIN_BYTES)) return std::nullopt;
    std::vector<model::StageTiming> stages;
    stages.reserve(*count);
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto name = read_cache_string(in);
        const char* stage = name ? known_stage(*name) : nullptr;
        const auto duration = read_duration(in);
        if (stage == nullptr || !duration) return std::nullopt;
        stages.push_back({stage, *duration});
    }
    return stages;
}

std::optional<model::Box> read_box(CacheBytes& in) {
    model::Box box;
    for (double* value :
         {&box.min[0], &box.min[1], &box.min[2], &box.max[0], &box.max[1], &box.max[2]}) {
        const auto read = in.f64();
        if (!read) return std::nullopt;
        *value = *read;
    }
    if (box.empty()) return std::nullopt;
    return box;
}

std::optional<WorkerAnswer> decode_message(CacheBytes& in) {
    auto message = read_cache_string(in);
    if (!message || in.remaining() != 0) return std::nullopt;
    return WorkerAnswer(make_error(std::move(*message)));
}

std::optional<WorkerAnswer> decode_model(CacheBytes& in, const std::filesystem::path& path,
                                         FileFormat format) {
    const auto body_size = in.u64();
    // The size is checked against what is left before the body is taken and dereferenced. The 0
    // given to `parse_cache` is the same one `encode_worker_model` gives to `encode_cache`.
    if (!body_size || !in.fits(*body_size, 1)) return std::nullopt;
    auto model = parse_cache(*in.take(*body_size), 0);
    if (!model) return std::nullopt;

    // The order of these reads is the layout of the tail. A volume is present even when the model
    // has none, written as 0.0, so `has_volume` is what tells a missing volume from a real zero.
    const auto cacheable = in.take(1);
    const auto has_volume = in.take(1);
    const auto volume = in.f64();
    const auto total = read_duration(in);
    if (!cacheable || !has_volume || !volume || !total) return std::nullopt;
    auto stages = read_stages(in);
    const auto box = read_box(in);
    if (!stages || !box || in.remaining() != 0) return std::nullopt;

    // The model is filled in only once the whole answer has been read with no bytes left over. Its
    // format, name and path come from the caller's arguments, not from the worker.
    if ((*has_volume)[0] != 0) model->exact_volume = *volume;
    model->stages = std::move(*stages);
    model->total_time = *total;
    model->bbox_min = box->min;
    model->bbox_max = box->max;
    model->format = format_name(format);
    model->name = model::display_name(path);
    model->path = path;
    return WorkerAnswer(ReadModel{std::move(*model), (*cacheable)[0] != 0});
}

}  // namespace

std::string encode_load_options(const model::LoadOptions& options) {
    std::string line(OPTIONS_VERSION);
// Expands once per option, with the member's own name as the key and `option_text` chosen by its
// type: a `relative_tolerance` of 0.5 adds ";relative_tolerance=0.5".
#define QUORLIN_WRITE_OPTION(field, type, fallback, variable, rule, key) \
    line += ";" #field "=" + option_text(options.field);
    QUORLIN_LOAD_OPTIONS(QUORLIN_WRITE_OPTION)
#undef QUORLIN_WRITE_OPTION
    return line;
}

std::optional<model::LoadOptions> decode_load_options(std::string_view text) {
    FieldReader fields(text);
    if (fields.next_raw() != OPTIONS_VERSION) return std::nullopt;
    model::LoadOptions options;
// Walks the same list in the same order as the writer, so a line with an option missing, added,
// renamed or moved is refused. `value` lives inside its own `if`, so the expansions don't clash.
#define QUORLIN_READ_OPTION(field, type, fallback, variable, rule, key)                            \
    if (const auto value = fields.value_of(#field); !value || !read_option(*value, options.field)) \
        return std::nullopt;
    QUORLIN_LOAD_OPTIONS(QUORLIN_READ_OPTION)
#undef QUORLIN_READ_OPTION
    if (!fields.at_end()) return std::nullopt;
    return options;
}

namespace {

// Accepts 1 to 2147483647. The range is checked before the cast, since 2147483648 fits the
// unsigned type but not the int.
std::optional<int> process_number(std::string_view text) {
    const auto number = platform::parse_unsigned<std::uint32_t>(text);
    if (!number || *number == 0 ||
        *number > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(*number);
}

}  // namespace

std::string encode_worker_request(const WorkerRequest& request) {
    std::string bytes;
    // The last field gets its terminator too, so a request cut off inside the path can be told
    // from a whole one. The path goes out as its native bytes.
    for (const std::string& field :
         {std::string(format_name(request.format)), encode_load_options(request.options),
          std::string(request.milliseconds ? "ms" : "s"), std::to_string(request.parent),
          request.path.native()}) {
        bytes += field;
        bytes += REQUEST_FIELD_END;
    }
    return bytes;
}

std::optional<WorkerRequest> decode_worker_request(std::string_view bytes) {
    std::vector<std::string_view> fields;
    // Stops at five fields, so anything after the fifth terminator stays in `bytes` and is refused
    // below; a field without a terminator is refused at once.
    while (!bytes.empty() && fields.size() < REQUEST_FIELD_COUNT) {
        const auto end = bytes.find(REQUEST_FIELD_END);
        if (end == std::string_view::npos) return std::nullopt;
        fields.push_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    if (!bytes.empty() || fields.size() != REQUEST_FIELD_COUNT) return std::nullopt;
    const auto format = format_named(fields[0]);
    auto options = decode_load_options(fields[1]);
    const std::string_view style = fields[2];
    const auto parent = process_number(fields[3]);
    if (!format || !options || (style != "ms" && style != "s") || !parent || fields[4].empty())
        return std::nullopt;
    WorkerRequest request;
    request.format = *format;
    request.options = *options;
    request.milliseconds = style == "ms";
    request.parent = *parent;
    request.path = std::filesystem::path(std::string(fields[4]));
    return request;
}

std::vector<std::string> waiting_worker_arguments(std::string_view program, int parent) {
    return {std::string(program), std::to_string(parent)};
}

std::optional<int> parse_waiting_worker_arguments(std::span<const std::string_view> arguments) {
    if (arguments.size() != 2) return std::nullopt;
    return process_number(arguments[1]);
}

std::optional<std::vector<std::string>> encode_worker_model(const ReadModel& read) {
    const model::Model& model = read.model;
    auto body = encode_cache(0, model);
    if (!body) return std::nullopt;

    AnswerWriter head;
    // The head is 17 bytes: 8 of magic, 1 of kind and 8 for the body's size, which tells the
    // decoder where the tail starts.
    for (char c : ANSWER_MAGIC) head.byte(c);
    head.byte(MODEL_ANSWER);
    head.u64(body->size());

    AnswerWriter tail;
    // Without stages the tail takes 1 + 1 + 8 + 8 + 8 + 48 = 74 bytes; a "read" stage adds 8 + 4 +
    // 8 = 20.
    tail.byte(read.cacheable ? 1 : 0);
    tail.byte(model.exact_volume ? 1 : 0);
    tail.f64(model.exact_volume.value_or(0.0));
    tail.i64(nanoseconds(model.total_time));
    tail.u64(model.stages.size());
    for (const model::StageTiming& stage : model.stages) {
        tail.text(stage.stage);
        tail.i64(nanoseconds(stage.duration));
    }
    for (const double value : {model.bbox_min[0], model.bbox_min[1], model.bbox_min[2],
                               model.bbox_max[0], model.bbox_max[1], model.bbox_max[2]})
        tail.f64(value);

    std::vector<std::string> parts;
    parts.push_back(head.take());
    parts.push_back(std::move(*body));
    parts.push_back(tail.take());
    return parts;
}

std::string encode_worker_message(std::string_view message) {
    AnswerWriter out;
    for (char c : ANSWER_MAGIC) out.byte(c);
    out.byte(MESSAGE_ANSWER);
    // A message reaches a log line and a title bar: it must be text.
    out.text(lossy_utf8(message));
    return out.take();
}

std::optional<WorkerAnswer> decode_worker_answer(std::string_view bytes,
                                                 const std::filesystem::path& path,
                                                 FileFormat format) {
    CacheBytes in(bytes);
    const auto magic = in.take(ANSWER_MAGIC.size());
    const auto kind = in.take(1);
    // A worker that ended without writing anything is caught here, as an answer without its magic.
    if (!magic || *magic != ANSWER_MAGIC || !kind) return std::nullopt;
    if ((*kind)[0] == MESSAGE_ANSWER) return decode_message(in);
    if ((*kind)[0] == MODEL_ANSWER) return decode_model(in, path, format);
    return std::nullopt;
}

}  // namespace quorlin::loader
