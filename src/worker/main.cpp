#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "loader/readers.hpp"
#include "loader/worker_protocol.hpp"
#include "occt/layer.hpp"
#include "occt/worker_readers.hpp"
#include "platform/log.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"

// The OCCT worker: prepares OCCT's readers, waits for its request on standard input, reads and
// meshes that one file for the program that started it, writes the model (or the load's
// message) to its answer pipe and ends without tearing anything down.
namespace {

using namespace quorlin;

// A request is a path and one options line.
constexpr std::size_t MAX_REQUEST_BYTES = 1 << 20;

[[noreturn]] void end_out_of_memory() {
    std::_Exit(loader::WORKER_EXIT_OUT_OF_MEMORY);
}

// A C++ failure nobody caught ends the worker like a crash, which the library reports, and
// without the runtime's own text on the shared standard error.
[[noreturn]] void end_like_a_crash() {
    std::abort();
}

// The library sends only the formats whose road is the worker.
Result<loader::ReadModel> read_model(const loader::WorkerRequest& request,
                                     occt::Leftovers& leftovers) {
    const occt::WorkerReader read = occt::worker_reader_of(request.format);
    if (read == nullptr) return make_error("this format is not read by the OCCT worker");
    return loader::kept_in_cache(read(request.path, request.options, &leftovers));
}

std::vector<std::string> answer_of(const Result<loader::ReadModel>& read) {
    if (!read) return {loader::encode_worker_message(read.error())};
    auto parts = loader::encode_worker_model(*read);
    if (!parts) return {loader::encode_worker_message("the model is too large to pass on")};
    return std::move(*parts);
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(end_out_of_memory);
    std::set_terminate(end_like_a_crash);
    const std::vector<std::string_view> arguments(argv, argv + argc);
    const auto parent = loader::parse_waiting_worker_arguments(arguments);
    if (!parent) {
        std::fputs("quorlin-occt-worker reads one model for quorlin and diag, which start it\n",
                   stderr);
        return loader::WORKER_EXIT_BAD_REQUEST;
    }
    if (!platform::end_with_parent(*parent)) return loader::WORKER_EXIT_BAD_REQUEST;
    // Done while the request may still be on its way: a worker started ahead of need is ready.
    occt::prepare_occt();
    // No request (the program that started it no longer needs it) ends the worker quietly.
    const auto bytes = platform::read_request(MAX_REQUEST_BYTES);
    const auto request = bytes ? loader::decode_worker_request(*bytes) : std::nullopt;
    if (!request || request->parent != *parent) std::_Exit(loader::WORKER_EXIT_BAD_REQUEST);
    log::init({.milliseconds = request->milliseconds});
    platform::limit_address_space(request->options.worker_memory);

    // Never freed: the worker ends with its answer.
    occt::Leftovers leftovers;
    const auto read = read_model(*request, leftovers);
    const bool sent = platform::write_answer(answer_of(read)).ok();
    log::flush();
    // Freeing a large model and OCCT's data would only delay the answer's end.
    std::_Exit(sent ? 0 : loader::WORKER_EXIT_BAD_REQUEST);
}
