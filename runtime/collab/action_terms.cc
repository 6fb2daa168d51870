/*
 * Maps each contract term to its printed name and its wire value through one constexpr table per
 * term type. name_of, term_from_name, to_wire and from_wire all look up rows in the same table
 * with find_row, choosing the field to compare by a member pointer, so a new variant needs only a
 * new row. A term value with no row takes the table's last row. A wire value with no row falls
 * back to the most careful term, except an invocation status, which gives nothing.
 */
#include "runtime/collab/action_terms.h"

#include <array>
#include <string_view>

#include "runtime/collab/action_terms_wire.h"
#include "runtime/util/enum_table.h"

namespace quern::collab {
namespace {

// One table row: a term, its name and its wire value.
template <typename Term, typename Wire>
struct TermRow {
  Term term;
  std::string_view name;
  Wire wire;
};

using RetryRow = TermRow<Retry, proto::Retry>;
// Row order matters: row_of falls back to the last row, so AtMostOnce, the most careful retry,
// must stay last.
constexpr std::array kRetries{
    RetryRow{Retry::Idempotent, "Idempotent", proto::Retry::IDEMPOTENT},
    RetryRow{Retry::RetryWithInvocationId, "RetryWithInvocationId", proto::Retry::RETRY_WITH_INVOCATION_ID},
    RetryRow{Retry::AtMostOnce, "AtMostOnce", proto::Retry::AT_MOST_ONCE},
};

using RiskRow = TermRow<Risk, proto::Risk>;
constexpr std::array kRisks{
    RiskRow{Risk::None, "None", proto::Risk::NONE},
    RiskRow{Risk::Low, "Low", proto::Risk::LOW},
    RiskRow{Risk::Destructive, "Destructive", proto::Risk::DESTRUCTIVE},
    RiskRow{Risk::Privileged, "Privileged", proto::Risk::PRIVILEGED},
    RiskRow{Risk::Sensitive, "Sensitive", proto::Risk::SENSITIVE},
};

using RoleRow = TermRow<RequiredRole, proto::Role>;
constexpr std::array kRoles{
    RoleRow{RequiredRole::None, "None", proto::Role::NONE},
    RoleRow{RequiredRole::Read, "Read", proto::Role::READ},
    RoleRow{RequiredRole::Comment, "Comment", proto::Role::COMMENT},
    RoleRow{RequiredRole::Write, "Write", proto::Role::WRITE},
    RoleRow{RequiredRole::Invite, "Invite", proto::Role::INVITE},
    RoleRow{RequiredRole::Admin, "Admin", proto::Role::ADMIN},
};

using StatusRow = TermRow<InvocationStatus, proto::InvocationStatus>;
// Statuses use snake-case names, unlike the other terms.
constexpr std::array kStatuses{
    StatusRow{InvocationStatus::Completed, "completed", proto::InvocationStatus::COMPLETED},
    StatusRow{InvocationStatus::NoChange, "no_change", proto::InvocationStatus::NO_CHANGE},
    StatusRow{InvocationStatus::Failed, "failed", proto::InvocationStatus::FAILED},
};

// The row of `term`. Every named term has one; a number cast to the type that names none takes
// the last row, the most careful term.
template <typename Row, std::size_t N, typename Term>
const Row& row_of(const std::array<Row, N>& table, Term term) {
  // A term with no row, such as a number cast to the enum, takes the last row instead of failing.
  const Row* row = find_row(table, &Row::term, term);
  return row != nullptr ? *row : table.back();
}

template <typename Row, std::size_t N>
auto term_named(const std::array<Row, N>& table, std::string_view name) -> std::optional<decltype(Row::term)> {
  // The match is on the exact name as the table spells it.
  if (const Row* row = find_row(table, &Row::name, name)) return row->term;
  return std::nullopt;
}

template <typename Row, std::size_t N, typename Wire>
auto term_on_wire(const std::array<Row, N>& table, Wire wire) -> std::optional<decltype(Row::term)> {
  if (const Row* row = find_row(table, &Row::wire, wire)) return row->term;
  return std::nullopt;
}

}  // namespace

std::string_view name_of(Retry retry) { return row_of(kRetries, retry).name; }
std::string_view name_of(Risk risk) { return row_of(kRisks, risk).name; }
std::string_view name_of(RequiredRole role) { return row_of(kRoles, role).name; }
std::string_view name_of(InvocationStatus status) { return row_of(kStatuses, status).name; }

template <>
std::optional<Retry> term_from_name<Retry>(std::string_view name) {
  return term_named(kRetries, name);
}
template <>
std::optional<Risk> term_from_name<Risk>(std::string_view name) {
  return term_named(kRisks, name);
}
template <>
std::optional<RequiredRole> term_from_name<RequiredRole>(std::string_view name) {
  return term_named(kRoles, name);
}
template <>
std::optional<InvocationStatus> term_from_name<InvocationStatus>(std::string_view name) {
  return term_named(kStatuses, name);
}

proto::Retry to_wire(Retry retry) { return row_of(kRetries, retry).wire; }
proto::Risk to_wire(Risk risk) { return row_of(kRisks, risk).wire; }
proto::Role to_wire(RequiredRole role) { return row_of(kRoles, role).wire; }
proto::InvocationStatus to_wire(InvocationStatus status) { return row_of(kStatuses, status).wire; }

// These fallbacks are the same terms as each table's last row, so an unknown value reads the same
// way in both directions.
Retry from_wire(proto::Retry retry) { return term_on_wire(kRetries, retry).value_or(Retry::AtMostOnce); }
Risk from_wire(proto::Risk risk) { return term_on_wire(kRisks, risk).value_or(Risk::Sensitive); }
RequiredRole from_wire(proto::Role role) { return term_on_wire(kRoles, role).value_or(RequiredRole::Admin); }
// A status gets no fallback; decode turns nothing here into an error.
std::optional<InvocationStatus> from_wire(proto::InvocationStatus status) { return term_on_wire(kStatuses, status); }

}  // namespace quern::collab
