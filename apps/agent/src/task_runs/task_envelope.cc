/*
 * Checks an incoming task envelope in order, cheapest checks first, and on success pairs the
 * untouched envelope with the action context parsed from its context text; each failure becomes an
 * unexpected string through refuse.
 */
#include "apps/agent/src/task_runs/task_envelope.h"

#include "runtime/util/json.h"
#include "runtime/util/unicode.h"

namespace quern::agent {
namespace {

bool holds_text(std::string_view text, std::size_t max_bytes) {
  // Length is measured on the raw bytes and emptiness after trimming, so an id of only spaces
  // fails, yet nothing is trimmed from the envelope that is kept.
  return text.size() <= max_bytes && !unicode::trim(text).empty();
}

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

bool binds_task(const actions::ActionContext& context, std::string_view id, std::string_view title) {
  return context.group && context.group->id == id && context.group->label == title &&
         context.group->kind == kTaskGroupKind && context.purpose && *context.purpose == title;
}

std::expected<Task, std::string> validate_envelope(collab::TaskEnvelope envelope) {
  // A run id of 0 is refused along with any version other than kTaskEnvelopeVersion.
  if (envelope.version != kTaskEnvelopeVersion || envelope.run_id == 0) return refuse(kEnvelopeUnsupported);
  if (!holds_text(envelope.id, kMaxTaskIdBytes) || !holds_text(envelope.title, kMaxTaskTitleBytes) ||
      envelope.lease.empty() || envelope.lease.size() > kMaxLeaseBytes) {
    return refuse(kEnvelopeOutOfBounds);
  }
  // The size test comes before parse_json so an oversized context is refused without being parsed.
  if (envelope.context_json.size() > kMaxTaskContextBytes) return refuse(kEnvelopeUnreadableContext);
  auto json = parse_json(envelope.context_json);
  if (!json) return refuse(kEnvelopeUnreadableContext);
  auto context = actions::ActionContext::from_json(*json);
  if (!context) return refuse(kEnvelopeUnreadableContext);
  if (!binds_task(*context, envelope.id, envelope.title)) return refuse(kEnvelopeUnboundContext);
  return Task{std::move(envelope), std::move(*context)};
}

}  // namespace quern::agent
