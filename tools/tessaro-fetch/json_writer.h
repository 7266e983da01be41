// A small JSON writer for the reports of --check --json: objects, arrays,
// strings escaped as RFC 8259 asks, numbers, booleans and null, written in
// order with two-space indentation. It keeps no tree: members go out as they
// are given, so the caller writes them in the order the report documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::fetch {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The name of the next member; only inside an object.
  void Key(std::string_view name);

  void String(std::string_view text);
  // Finite numbers as they are; NaN and infinities, which JSON lacks, as null.
  void Number(double value);
  void Integer(std::int64_t value);
  void Unsigned(std::uint64_t value);
  void Bool(bool value);
  void Null();

  // A member in one call; an empty optional writes null.
  void Member(std::string_view name, std::string_view text) {
    Key(name);
    String(text);
  }
  void Member(std::string_view name, const char *text) {
    Key(name);
    String(text);
  }
  void Member(std::string_view name, double value) {
    Key(name);
    Number(value);
  }
  void Member(std::string_view name, bool value) {
    Key(name);
    Bool(value);
  }
  void MemberOrNull(std::string_view name, const std::optional<std::string> &text);
  void MemberOrNull(std::string_view name, const std::optional<std::uint64_t> &value);

  // The document so far, with a final newline once every container is closed.
  std::string Text() const;

 private:
  // An open object or array: whether a member or item went into it yet.
  struct Level {
    bool empty = true;
  };
  void BeforeValue();
  void NewLine();

  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// `text` as a JSON string literal, quotes included. Bytes that are not valid
// UTF-8 become U+FFFD, so the document stays valid whatever a server sent.
std::string JsonQuote(std::string_view text);

}  // namespace tessaro::fetch
