// Header fields as tessaro-fetch holds them (name and value, in order) and
// the look-ups on them, where names compare as HTTP compares them: ASCII
// case ignored.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::fetch {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Whether the two texts are the same but for ASCII case.
bool SameText(std::string_view a, std::string_view b);

// The value of the first field of that name (any case), "" when none.
std::string FieldValue(const Fields &fields, std::string_view name);

// Drops Authorization and Cookie: fields the user meant for the server of
// the URL given go to no other.
void DropCredentials(Fields &fields);

}  // namespace tessaro::fetch
