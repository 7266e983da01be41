/*
 * Linear look-ups over a field list, all built on SameText, which compares lengths first so that
 * std::equal stays within both texts.
 */
#include "header_fields.h"

#include <algorithm>
#include <cctype>

namespace tessaro::fetch {

bool SameText(std::string_view a, std::string_view b) {
  // The casts matter: tolower is undefined for negative values, which bytes from 0x80 up can be as
  // plain char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string FieldValue(const Fields &fields, std::string_view name) {
  for (const auto &[n, v] : fields) {
    if (SameText(n, name)) return v;
  }
  return "";
}

void DropCredentials(Fields &fields) {
  std::erase_if(fields, [](const auto &field) {
    return SameText(field.first, "Authorization") || SameText(field.first, "Cookie");
  });
}

}  // namespace tessaro::fetch
