// A strict JSON reader for tests of documents the tools print: RFC 8259
// exactly (no trailing commas, no comments, no bare control characters in
// strings, every \u escape and surrogate pair decoded, the whole text one
// value), so a document it accepts is one any JSON reader accepts.
//
//   std::string error;
//   std::optional<JsonValue> doc = ParseJson(text, &error);
//   ASSERT_TRUE(doc) << error;
//   const JsonValue *urls = doc->Find("urls");   // null when absent
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::testing {

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;                          // kString, UTF-8
  std::vector<JsonValue> items;              // kArray
  std::map<std::string, JsonValue> members;  // kObject
  std::vector<std::string> order;            // kObject: member names as they came

  // The member of an object, or null (also when this is not an object).
  const JsonValue *Find(const std::string &name) const;
};

// "null", "bool", "number", "string", "array", "object".
const char *JsonTypeName(JsonValue::Type type);

std::optional<JsonValue> ParseJson(std::string_view text, std::string *error);

}  // namespace tessaro::testing
