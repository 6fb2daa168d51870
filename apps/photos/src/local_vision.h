// Whether the photos actions that analyse a picture with a local model ("analyze-image" on a
// photograph, "refresh" on its visual analysis) can run: only when the provider configuration
// names a verified local image-analysis model (runtime/gateway/local_image_model.h). Otherwise
// the actions are still listed, unavailable, with the reason "local_vision_unavailable".
//
// One LocalVision serves one build of the directory: the configuration is loaded the first time
// an action asks and the answer is kept for the other actions of that build, so that the file is
// read (and a broken one reported) once per build rather than once per photograph. Not shared
// between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/actions/action_spec.h"
#include "runtime/gateway/local_image_model.h"
#include "runtime/gateway/provider_config.h"

namespace quern::photos {

inline constexpr std::string_view kLocalVisionUnavailable = "local_vision_unavailable";
inline constexpr std::string_view kLocalVisionUnavailableDetail =
    "No verified local image-analysis model is ready. Install and start one in Settings.";
// What an unavailable action's description becomes: this, then the detail.
inline constexpr std::string_view kUnavailablePrefix = "Unavailable: ";

class LocalVision {
 public:
  // Loads the configuration (`ProviderConfig::load`) when first asked.
  LocalVision() = default;
  // Decides from `config` instead (nothing: no configuration).
  explicit LocalVision(const std::optional<gateway::ProviderConfig>& config);

  const std::optional<gateway::LocalImageModel>& model();

  // The action with `description` when a model is ready; otherwise unavailable, described as
  // kUnavailablePrefix and the detail.
  actions::ActionSpec applied_to(actions::ActionSpec action, std::string description);

 private:
  bool decided_ = false;
  std::optional<gateway::LocalImageModel> model_;
};

}  // namespace quern::photos
