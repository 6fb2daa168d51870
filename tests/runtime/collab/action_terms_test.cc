// The action terms: each value's name and wire value, both ways, from the one table.
#include "runtime/collab/action_terms.h"

#include <gtest/gtest.h>

#include "runtime/collab/action_terms_wire.h"

namespace quern::collab {
namespace {

// For every listed term, the name, the parse from that name and the trip through the wire enum
// must all agree, so one table covers both directions.
template <typename Term>
void expect_round_trips(std::initializer_list<std::pair<Term, std::string_view>> named) {
  for (const auto& [term, name] : named) {
    EXPECT_EQ(name_of(term), name);
    EXPECT_EQ(term_from_name<Term>(name), term) << name;
    EXPECT_EQ(from_wire(to_wire(term)), term) << name;
  }
  // Parsing needs an exact, case-sensitive name: an empty name, a wrong case, an unknown word or a
  // leading space are all rejected for every term type.
  for (std::string_view stranger : {"", "atmostonce", "Unknown", " None"}) {
    EXPECT_EQ(term_from_name<Term>(stranger), std::nullopt) << '"' << stranger << '"';
  }
}

TEST(ActionTerms, EveryTermHasItsNameAndWireValueBothWays) {
  expect_round_trips<Retry>({{Retry::Idempotent, "Idempotent"},
                             {Retry::RetryWithInvocationId, "RetryWithInvocationId"},
                             {Retry::AtMostOnce, "AtMostOnce"}});
  expect_round_trips<Risk>({{Risk::None, "None"},
                            {Risk::Low, "Low"},
                            {Risk::Destructive, "Destructive"},
                            {Risk::Privileged, "Privileged"},
                            {Risk::Sensitive, "Sensitive"}});
  expect_round_trips<RequiredRole>({{RequiredRole::None, "None"},
                                    {RequiredRole::Read, "Read"},
                                    {RequiredRole::Comment, "Comment"},
                                    {RequiredRole::Write, "Write"},
                                    {RequiredRole::Invite, "Invite"},
                                    {RequiredRole::Admin, "Admin"}});
  // Invocation statuses use lower snake-case names, unlike the capitalised names of the other
  // terms.
  expect_round_trips<InvocationStatus>({{InvocationStatus::Completed, "completed"},
                                        {InvocationStatus::NoChange, "no_change"},
                                        {InvocationStatus::Failed, "failed"}});
}

// A wire number that no term names turns into the most restrictive term of its type: AtMostOnce,
// Sensitive or Admin.
TEST(ActionTerms, WhatTheWireDoesNotKnowReadsAsTheMostCarefulTerm) {
  EXPECT_EQ(from_wire(static_cast<proto::Retry>(40)), Retry::AtMostOnce);
  EXPECT_EQ(from_wire(static_cast<proto::Risk>(40)), Risk::Sensitive);
  EXPECT_EQ(from_wire(static_cast<proto::Role>(40)), RequiredRole::Admin);
  // Invocation status has no careful fallback, so an unknown number yields no value.
  EXPECT_EQ(from_wire(static_cast<proto::InvocationStatus>(40)), std::nullopt);
  // name_of follows the same rule: an out-of-range Risk prints as its most careful name.
  EXPECT_EQ(name_of(static_cast<Risk>(40)), "Sensitive") << "a number no term names prints as the most careful";
}

}  // namespace
}  // namespace quern::collab
