// The terms of an action's contract as the room carries them: how the action may be retried,
// how risky it is and the role it requires; and how an announced invocation ended. They are
// defined here once: the room's messages, the broker and the action library's contracts all use
// these types. Each is written out once, as a table mapping every value to its name and to its
// wire value (action_terms.cc); the functions below and the codec read that table. Plain values.
//
// Names: retry, risk and role by their variant names ("AtMostOnce", "Sensitive", "Admin"), as
// contract lines print them; an invocation's status in snake case ("no_change").
#pragma once

#include <optional>
#include <string_view>

namespace quern::collab {

// A value the wire does not know reads as the most careful one: retry AtMostOnce, risk
// Sensitive, role Admin.
enum class Retry { Idempotent, RetryWithInvocationId, AtMostOnce };
enum class Risk { None, Low, Destructive, Privileged, Sensitive };
// The role an action requires of whoever performs it.
enum class RequiredRole { None, Read, Comment, Write, Invite, Admin };
enum class InvocationStatus { Completed, NoChange, Failed };

std::string_view name_of(Retry retry);
std::string_view name_of(Risk risk);
std::string_view name_of(RequiredRole role);
std::string_view name_of(InvocationStatus status);

// The value with this exact name; nothing for a name that is not one of the type's.
template <typename Term>
std::optional<Term> term_from_name(std::string_view name);
template <>
std::optional<Retry> term_from_name<Retry>(std::string_view name);
template <>
std::optional<Risk> term_from_name<Risk>(std::string_view name);
template <>
std::optional<RequiredRole> term_from_name<RequiredRole>(std::string_view name);
template <>
std::optional<InvocationStatus> term_from_name<InvocationStatus>(std::string_view name);

}  // namespace quern::collab
