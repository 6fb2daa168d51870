/*
 * Decides whether a local image model is ready and marks actions with the answer. The constructor
 * that takes a config decides at once. The default constructor leaves decided_ false, so model()
 * decides on its first call.
 */
#include "apps/photos/src/local_vision.h"

namespace quern::photos {

LocalVision::LocalVision(const std::optional<gateway::ProviderConfig>& config) : decided_(true) {
  if (config) model_ = gateway::local_image_model(*config);
}

const std::optional<gateway::LocalImageModel>& LocalVision::model() {
  if (!decided_) {
    decided_ = true;
    // decided_ is already set, so a configuration that fails to load is not tried again, and
    // model_ stays empty.
    if (auto config = gateway::ProviderConfig::load()) model_ = gateway::local_image_model(*config);
  }
  return model_;
}

actions::ActionSpec LocalVision::applied_to(actions::ActionSpec action, std::string description) {
  if (model()) return std::move(action).with_description(std::move(description));
  return std::move(action)
      .with_availability(actions::Availability::unavailable(std::string(kLocalVisionUnavailable),
                                                            std::string(kLocalVisionUnavailableDetail)))
      .with_description(std::string(kUnavailablePrefix) + std::string(kLocalVisionUnavailableDetail));
}

}  // namespace quern::photos
