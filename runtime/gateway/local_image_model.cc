/*
 * Decides from configuration alone whether the active profile offers a local image-analysis model:
 * every local_image_analysis switch on, a loopback endpoint, and a selected model with the
 * image-analysis flag and a revision of 40 or 64 hexadecimal digits.
 */
#include "runtime/gateway/local_image_model.h"

#include <algorithm>

#include "runtime/gateway/endpoint.h"
#include "runtime/util/unicode.h"

namespace quern::gateway {

bool is_model_revision(std::string_view text) {
  text = unicode::trim(text);
  if (text.size() != 40 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

std::optional<LocalImageModel> local_image_model(const ProviderConfig& config) {
  const ProviderProfile* profile = config.active_profile();
  if (profile == nullptr || !profile->local_image_analysis.all() || !is_loopback_endpoint(profile->endpoint)) {
    return std::nullopt;
  }
  const ModelDescriptor* model = profile->selected();
  if (model == nullptr || !model->revision || !is_model_revision(*model->revision) ||
      !model->has_flag(kImageAnalysisFlag)) {
    return std::nullopt;
  }
  // The revision is stored trimmed, since the check accepted surrounding whitespace.
  return LocalImageModel{profile->id, model->id, model->display_label(), std::string(unicode::trim(*model->revision))};
}

}  // namespace quern::gateway
