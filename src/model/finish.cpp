/*
 * Times a load stage by stage and stamps the finished model with the result; finishing empties the
 * clock, so every stage must be pushed before it.
 */
#include "model/finish.hpp"

#include <utility>

namespace quorlin::model {

void StageClock::push(const char* stage) {
    const auto now = Clock::now();
    stages_.push_back({stage, std::chrono::duration_cast<Duration>(now - mark_)});
    // The same reading ends this stage and starts the next, so no time is lost between them.
    mark_ = now;
}

void finish_model(Model& model, StageClock& stages, const char* format, std::string name,
                  std::filesystem::path path, const Box& box) {
    model.stages = stages.take();
    model.total_time = std::chrono::duration_cast<Duration>(Clock::now() - stages.start());
    model.format = format;
    model.name = std::move(name);
    model.path = std::move(path);
    model.bbox_min = box.min;
    model.bbox_max = box.max;
}

}  // namespace quorlin::model
