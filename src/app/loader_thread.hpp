#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/installation.hpp"
#include "platform/process.hpp"

namespace quorlin::app {

// What one load sends back: the model prepared for installation, or one message.
using LoadOutcome = Result<PreparedModel>;
// Runs one load; `cancel` is the token the pending load holds, through which a replaced or
// abandoned load ends its worker process.
using LoadFunction =
    std::function<LoadOutcome(const std::filesystem::path&, platform::CancelToken& cancel)>;

// The receiving end of one load: the loader thread sends exactly one result, or ends without
// sending when `load` failed inside. Dropping it abandons the load: its worker process, if it
// has one, is ended, and the thread drops whatever it still sends.
class PendingLoad {
public:
    PendingLoad(std::future<LoadOutcome> receiver, std::string display_name,
                std::shared_ptr<platform::CancelToken> cancel)
        : receiver_(std::move(receiver)),
          display_name_(std::move(display_name)),
          cancel_(std::move(cancel)) {}
    PendingLoad(PendingLoad&& other) noexcept = default;
    PendingLoad& operator=(PendingLoad&& other) noexcept;
    PendingLoad(const PendingLoad&) = delete;
    PendingLoad& operator=(const PendingLoad&) = delete;
    ~PendingLoad();

    struct NothingYet {};
    // Nothing yet, or the result (a model or a message), without blocking.
    std::variant<NothingYet, LoadOutcome> poll();

    const std::string& display_name() const { return display_name_; }

private:
    void abandon();

    std::future<LoadOutcome> receiver_;
    std::string display_name_;
    std::shared_ptr<platform::CancelToken> cancel_;
};

// The text shown for a path being read: its final component, lossy, or "file".
std::string pending_display_name(const std::filesystem::path& path);

// Starts the detached "step-loader" thread running `load` on the path. An error when the
// system cannot start the thread.
Result<PendingLoad> start_loader_thread(std::filesystem::path path, LoadFunction load);

}  // namespace quorlin::app
