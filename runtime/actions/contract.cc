/*
 * Gives the printed forms of the contract terms and maps roles to permission levels. The three
 * variant types are printed by hand, adding fields only for the kinds that carry them. Retry, Risk
 * and Role reuse the room's names from collab::name_of, so an offer and its contract text name a
 * term alike.
 */
#include "runtime/actions/contract.h"

#include "runtime/ui/permissions.h"
#include "runtime/util/quote.h"

namespace quern::actions {
namespace {

// Lowercase "true" and "false", as JSON writes them.
std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string to_string(const Confirmation& confirmation) {
  switch (confirmation.kind) {
    case Confirmation::Kind::None: return "None";
    case Confirmation::Kind::Confirm: return "Confirm";
    case Confirmation::Kind::Phrase: return "Phrase { phrase: " + quote_escaped(confirmation.phrase) + " }";
  }
  // Reached only for a value outside the enumerators, which prints as the default kind.
  return "None";
}

std::string to_string(const Execution& execution) {
  switch (execution.kind) {
    case Execution::Kind::Immediate: return "Immediate";
    case Execution::Kind::Background: return "Background { cancellable: " + bool_text(execution.cancellable) + " }";
    case Execution::Kind::Streaming:
      // Only Streaming carries an item schema; Background prints its cancellable flag alone.
      return "Streaming { cancellable: " + bool_text(execution.cancellable) +
             ", item_schema: " + dump_json(execution.item_schema) + " }";
  }
  return "Immediate";
}

std::string to_string(const ActionResult& result) {
  switch (result.kind) {
    case ActionResult::Kind::None: return "None";
    case ActionResult::Kind::Resource: return "Resource { resource_kind: " + quote_escaped(result.resource_kind) + " }";
    case ActionResult::Kind::Job: return "Job";
    case ActionResult::Kind::Json: return "Json { schema: " + dump_json(result.schema) + " }";
  }
  return "None";
}

std::string to_string(Retry retry) { return std::string(collab::name_of(retry)); }
std::string to_string(Risk risk) { return std::string(collab::name_of(risk)); }
std::string to_string(Role role) { return std::string(collab::name_of(role)); }

std::uint8_t level_of(Role role) {
  namespace perm = ui::permissions;
  switch (role) {
    case Role::None:
    case Role::Read: return perm::kLevelRead;
    case Role::Comment: return perm::kLevelComment;
    case Role::Write: return perm::kLevelWrite;
    case Role::Invite: return perm::kLevelInvite;
    case Role::Admin: return perm::kLevelAdmin;
  }
  // A role value outside the enumerators asks for the admin level, so an unknown role demands the
  // most permission rather than the least.
  return perm::kLevelAdmin;
}

}  // namespace quern::actions
