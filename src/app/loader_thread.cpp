#include "app/loader_thread.hpp"

#include <pthread.h>

#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "loader/load.hpp"
#include "model/text.hpp"

namespace quorlin::app {

namespace {

constexpr const char* LOADER_STOPPED = "the loader stopped unexpectedly";

void loader_thread_main(std::promise<LoadOutcome> sender, std::filesystem::path path,
                        LoadFunction load, std::shared_ptr<platform::CancelToken> cancel) {
    ::pthread_setname_np(::pthread_self(), "step-loader");
    // Nothing may escape: a failure inside `load` ends the thread without sending, which the
    // receiver reports as a stopped loader; memory that runs out is a result like any message.
    try {
        sender.set_value(load(path, *cancel));
        return;
    } catch (const std::bad_alloc&) {
    } catch (...) {
        return;
    }
    try {
        sender.set_value(LoadOutcome(make_error(loader::NEEDS_MORE_MEMORY)));
    } catch (...) {
    }
}

}  // namespace

PendingLoad& PendingLoad::operator=(PendingLoad&& other) noexcept {
    if (this != &other) {
        abandon();
        receiver_ = std::move(other.receiver_);
        display_name_ = std::move(other.display_name_);
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

PendingLoad::~PendingLoad() {
    abandon();
}

void PendingLoad::abandon() {
    // After the result arrived this only marks the token: the worker has been reaped already.
    if (cancel_) cancel_->cancel();
}

std::variant<PendingLoad::NothingYet, LoadOutcome> PendingLoad::poll() {
    if (!receiver_.valid()) return LoadOutcome(make_error(LOADER_STOPPED));
    if (receiver_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return NothingYet{};
    try {
        return receiver_.get();
    } catch (...) {
        // broken_promise: the thread ended without sending.
        return LoadOutcome(make_error(LOADER_STOPPED));
    }
}

std::string pending_display_name(const std::filesystem::path& path) {
    // The last named component: "." and the empty name after a trailing separator do not
    // count, and a root or ".." names no file.
    std::filesystem::path last;
    for (const auto& component : path.relative_path()) {
        if (component.empty() || component == ".") continue;
        last = component;
    }
    if (last.empty() || last == "..") return "file";
    return lossy_utf8(last.string());
}

Result<PendingLoad> start_loader_thread(std::filesystem::path path, LoadFunction load) {
    std::promise<LoadOutcome> sender;
    auto receiver = sender.get_future();
    auto display_name = pending_display_name(path);
    auto cancel = std::make_shared<platform::CancelToken>();
    try {
        std::thread(loader_thread_main, std::move(sender), std::move(path), std::move(load), cancel)
            .detach();
    } catch (const std::system_error& error) {
        return make_error(error.code().message());
    }
    return PendingLoad(std::move(receiver), std::move(display_name), std::move(cancel));
}

}  // namespace quorlin::app
