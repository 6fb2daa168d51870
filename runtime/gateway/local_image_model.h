// The verified local image-analysis model of a provider configuration, when there is one: the
// model a component may hand pictures to for analysis on this machine, with results shared into
// documents. Which model that is follows from the configuration alone (runtime/gateway/README.md,
// "Local image analysis"); nothing is contacted. Pure functions; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/gateway/provider_config.h"

namespace quern::gateway {

struct LocalImageModel {
  std::string profile_id;
  std::string model_id;
  std::string label;     // the model's display label
  std::string revision;  // trimmed: 40 or 64 hexadecimal digits
  bool operator==(const LocalImageModel&) const = default;
};

// The active profile's selected model, when all of these hold: the profile has all three
// `local_image_analysis` switches on; its endpoint is a loopback http(s) URL without user name or
// password (`is_loopback_endpoint`); the selected model is one of the profile's models, carries
// the "image-analysis" flag, and has a revision that, trimmed, is 40 or 64 hexadecimal digits
// (either case). Nothing otherwise.
std::optional<LocalImageModel> local_image_model(const ProviderConfig& config);

// Whether `text`, trimmed, is 40 or 64 hexadecimal digits: a commit or a digest of model files.
bool is_model_revision(std::string_view text);

}  // namespace quern::gateway
