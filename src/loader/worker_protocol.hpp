#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "loader/formats.hpp"
#include "loader/readers.hpp"
#include "loader/worker_status.hpp"
#include "model/options.hpp"

// What the library and its OCCT worker program say to each other: the worker's command line,
// the request it reads on its standard input, and the answer it writes to its answer pipe. The
// worker starts before its request comes, so that a program may start one ahead of need.
namespace quorlin::loader {

struct WorkerRequest {
    FileFormat format = FileFormat::Step;
    model::LoadOptions options;  // `worker_memory` holds the worker's cap in bytes
    bool milliseconds = false;   // the log style of the program that asks
    int parent = 0;              // the asking process, which the worker does not outlive
    std::filesystem::path path;
};

// The load options as one line of text, "v2;relative_tolerance=…;edge_angle=…;…", one field
// per option in the order of their declaration, every real written so that it reads back to
// the same bits.
std::string encode_load_options(const model::LoadOptions& options);

// The options of a line written by `encode_load_options`; nothing for any other text.
std::optional<model::LoadOptions> decode_load_options(std::string_view text);

// The request as the worker reads it on its standard input: the format's name, the options
// line, the log style ("ms" or "s"), the parent's number and the path, each followed by a NUL
// (which none of them holds).
std::string encode_worker_request(const WorkerRequest& request);

// The request of bytes made by `encode_worker_request`, or nothing.
std::optional<WorkerRequest> decode_worker_request(std::string_view bytes);

// The worker's command line: its program name, then the process it must not outlive.
std::vector<std::string> waiting_worker_arguments(std::string_view program, int parent);

// The parent of a command line made by `waiting_worker_arguments`, or nothing.
std::optional<int> parse_waiting_worker_arguments(std::span<const std::string_view> arguments);

// The answer for a built model: its mesh-cache encoding, then what a cache entry does not keep
// (stage timings, total time, exact volume, box, whether the cache may keep it). Written in
// parts so the model's bytes are never copied into a second buffer; nothing when the model
// passes the cache format's 32-bit indices.
std::optional<std::vector<std::string>> encode_worker_model(const ReadModel& read);

// The answer for a load that failed with a message.
std::string encode_worker_message(std::string_view message);

// An answer as the library receives it: a model (with `path` and `format` filled in) or the
// worker's one-line message. Nothing when the bytes are not a whole, valid answer; the model
// goes through every check a cache entry does.
using WorkerAnswer = std::variant<ReadModel, Error>;
std::optional<WorkerAnswer> decode_worker_answer(std::string_view bytes,
                                                 const std::filesystem::path& path,
                                                 FileFormat format);

}  // namespace quorlin::loader
