// Names for the cases of parameterized tests.
//
// Every gtest case becomes a CTest test under the name gtest gives it.
// Without a name generator that name ends in the case's index, which says
// nothing about the case, and gtest lists the parameter beside it as a byte
// dump that holds whatever pointers the parameter carries, different in
// every run. So every INSTANTIATE_TEST_SUITE_P ends with a name generator:
//
//   struct Case { const char *name; int version; };
//   INSTANTIATE_TEST_SUITE_P(Versions, FooTest, ::testing::ValuesIn(kCases),
//                            NameByField<&Case::name>());
//
// or, for ::testing::Combine, a lambda that joins the parts' names
// (CaseName() keeps only what gtest accepts in a name):
//
//   [](const ::testing::TestParamInfo<std::tuple<Case, size_t>> &info) {
//     return CaseName(std::get<0>(info.param).name) + "Room" + std::to_string(std::get<1>(info.param));
//   }
//
// Typed tests (TYPED_TEST_SUITE) are named by their type: declare the types
// outside any anonymous namespace, so that the name reads
// `Suite.Test<tessaro::testing::Tcp4Family>`. tests/names/check.sh fails the
// suite when a registered name breaks one of these rules.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace tessaro::testing {

// `text` with everything but letters, digits and '_' left out: "TLS 1.3,
// IPv6" becomes "TLS13IPv6".
inline std::string CaseName(std::string_view text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') name.push_back(c);
  }
  return name;
}

// Names each case by one of its parameter's fields (a string or a C
// string): NameByField<&Case::name>().
template <auto Field>
struct NameByField {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param> &info) const {
    return CaseName(info.param.*Field);
  }
};

}  // namespace tessaro::testing
