// Force-included into every C++ file of the fuzz build (clang). Cap'n Proto 0.9's headers compare
// a C string with a `kj::StringPtr` through a C++20 rewritten comparison that gcc accepts and
// clang 16 refuses; this is the comparison they mean, declared where their lookup finds it.
#pragma once

#include <kj/string.h>

namespace kj {
inline bool operator==(const char* a, const StringPtr& b) { return b == StringPtr(a); }
}  // namespace kj
