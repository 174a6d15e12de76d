#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "model/geometry.hpp"
#include "model/model.hpp"

// What both STEP engines and every OCCT road do last with the model they built.
namespace quorlin::model {

using Clock = std::chrono::steady_clock;

// The stages of one load, each lasting from the previous mark (at first, the load's start) to
// its own.
class StageClock {
public:
    explicit StageClock(Clock::time_point start) : start_(start), mark_(start) {}

    void push(const char* stage);
    Clock::time_point start() const { return start_; }
    std::vector<StageTiming> take() { return std::move(stages_); }

private:
    Clock::time_point start_;
    Clock::time_point mark_;
    std::vector<StageTiming> stages_;
};

// Fills in the stages so far, the total time since the load started, the format label, the
// name and path, and the box of the model's positions.
void finish_model(Model& model, StageClock& stages, const char* format, std::string name,
                  std::filesystem::path path, const Box& box);

}  // namespace quorlin::model
