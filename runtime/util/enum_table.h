// An enumeration written as data: a table with one row a value, holding the value and its other
// forms (its name, its wire value, ...), and a look-up that finds the row by any of its columns.
// The table is the one place the forms of a value are written; both directions read it. The
// tables are a handful of rows, so the look-up is a linear scan.
#pragma once

#include <array>
#include <cstddef>

namespace quern {

// The first row of `table` whose member `column` equals `key`; null when no row does.
template <typename Row, std::size_t N, typename Column, typename Key>
constexpr const Row* find_row(const std::array<Row, N>& table, Column Row::*column, const Key& key) {
  for (const Row& row : table) {
    if (row.*column == key) return &row;
  }
  return nullptr;
}

}  // namespace quern
