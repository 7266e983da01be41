/*
 * Parses a JSON text by recursive descent into a tree of JsonValue. ParseJson runs one Reader,
 * whose Value looks at the next character and passes on to the reader for that kind; arrays and
 * objects call Value again for their contents. All of them share the position at_, which only
 * moves forward and never passes the end of the text. The first failure is noted in error_ and
 * unwinds through each level as an empty optional or false.
 */
#include "support/json_value.h"

#include <cstdlib>

namespace tessaro::testing {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> Document(std::string *error) {
    std::optional<JsonValue> value = Value(0);
    SkipSpace();
    // One value must fill the text: "1 2" is refused at byte 2.
    if (value && at_ != text_.size()) value = Refuse("text after the value");
    // Nothing moves at_ after a failure, so it tells where reading stopped, which can be just past
    // the offending character.
    if (!value && error != nullptr) *error = error_ + " at byte " + std::to_string(at_);
    return value;
  }

 private:
  static constexpr int kMaxDepth = 64;

  // Refuse and Bad do the same for the two kinds of return value, optional and bool.
  std::nullopt_t Refuse(const std::string &why) {
    NoteError(why);
    return std::nullopt;
  }
  bool Bad(const std::string &why) {
    NoteError(why);
    return false;
  }
  void NoteError(const std::string &why) {
    if (error_.empty()) error_ = why;
  }

  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool Literal(std::string_view word) {
    // substr cuts the piece short at the end of the text, so a truncated word just fails to match.
    // On a mismatch at_ stays put, which lets Value try one word after another.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<JsonValue> Value(int depth) {
    // Bounds the recursion and so the stack. The outermost value has depth 0, so 65 arrays can
    // nest and the 66th is refused.
    if (depth > kMaxDepth) return Refuse("nesting too deep");
    SkipSpace();
    if (at_ >= text_.size()) return Refuse("a value expected");
    JsonValue value;
    const char c = text_[at_];
    if (c == '{') return Object(depth);
    if (c == '[') return Array(depth);
    if (c == '"') {
      value.type = JsonValue::Type::kString;
      if (!String(value.text)) return std::nullopt;
      return value;
    }
    if (Literal("null")) return value;
    if (Literal("true") || Literal("false")) {
      value.type = JsonValue::Type::kBool;
      // c was read before Literal moved on, so it is still the word's first letter.
      value.boolean = c == 't';
      return value;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    return Refuse("not a value");
  }

  std::optional<JsonValue> Number() {
    const std::size_t start = at_;
    auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (text_[at_] == '-') ++at_;
    // A leading zero stands alone: in "01" the number ends after the 0, and the 1 is refused by
    // whoever reads on.
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return Refuse("digits expected");
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return Refuse("digits expected after '.'");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return Refuse("digits expected in the exponent");
    }
    JsonValue value;
    value.type = JsonValue::Type::kNumber;
    // strtod needs a terminated string, which a view does not promise, so the checked characters
    // are copied.
    value.number = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
    return value;
  }

  bool Hex4(unsigned &out) {
    if (at_ + 4 > text_.size()) return Bad("four hex digits expected");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                       : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return Bad("four hex digits expected");
      out = out * 16 + static_cast<unsigned>(digit);
    }
    return true;
  }

  // Writes one code point as one to four bytes: 0x20AC becomes E2 82 AC. Surrogates do not get
  // here, because Escape joins or refuses them.
  static void Utf8(unsigned code, std::string &out) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool Escape(std::string &out) {
    if (at_ >= text_.size()) return Bad("unterminated escape");
    const char c = text_[at_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': {
        // A pair of escapes makes one code point above 0xFFFF: D83D and DE00 give 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        unsigned code = 0;
        if (!Hex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return Bad("a lone low surrogate");
        if (code >= 0xD800 && code <= 0xDBFF) {
          unsigned low = 0;
          if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
            return Bad("a high surrogate without its low half");
          }
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        Utf8(code, out);
        return true;
      }
      default:
        return Bad("unknown escape");
    }
  }

  bool String(std::string &out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      // Unsigned, because with a signed char the bytes from 0x80 up would be negative and be
      // refused as control characters. They are copied unchanged, without a check that they form
      // valid UTF-8.
      const unsigned char c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return Bad("a control character in a string");
      if (c == '\\') {
        if (!Escape(out)) return false;
      } else {
        out += static_cast<char>(c);
      }
    }
    return Bad("unterminated string");
  }

  std::optional<JsonValue> Array(int depth) {
    ++at_;
    JsonValue value;
    value.type = JsonValue::Type::kArray;
    SkipSpace();
    // The empty array is settled before the loop, where a value is required each time round. That
    // is also why "[1,]" is refused.
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return value;
    }
    while (true) {
      std::optional<JsonValue> item = Value(depth + 1);
      if (!item) return std::nullopt;
      value.items.push_back(std::move(*item));
      SkipSpace();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return value;
      }
      return Refuse("',' or ']' expected");
    }
  }

  std::optional<JsonValue> Object(int depth) {
    ++at_;
    JsonValue value;
    value.type = JsonValue::Type::kObject;
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return value;
    }
    while (true) {
      SkipSpace();
      // A name must follow each comma too, so an object cannot end in one.
      if (at_ >= text_.size() || text_[at_] != '"') return Refuse("a member name expected");
      std::string name;
      if (!String(name)) return std::nullopt;
      if (value.members.count(name) != 0) return Refuse("member '" + name + "' twice");
      SkipSpace();
      if (at_ >= text_.size() || text_[at_] != ':') return Refuse("':' expected");
      ++at_;
      std::optional<JsonValue> member = Value(depth + 1);
      if (!member) return std::nullopt;
      // Keeps the names in the order of the text, one for each entry in members.
      value.order.push_back(name);
      value.members.emplace(name, std::move(*member));
      SkipSpace();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return value;
      }
      return Refuse("',' or '}' expected");
    }
  }

  // The text is not owned and has to outlive the Reader; ParseJson uses it within a single
  // expression.
  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

// Null means no such member, or that this value is no object; a member whose value is JSON null is
// still found. The pointer is good only while this value lives unchanged.
const JsonValue *JsonValue::Find(const std::string &name) const {
  if (type != Type::kObject) return nullptr;
  auto found = members.find(name);
  return found == members.end() ? nullptr : &found->second;
}

const char *JsonTypeName(JsonValue::Type type) {
  switch (type) {
    case JsonValue::Type::kNull: return "null";
    case JsonValue::Type::kBool: return "bool";
    case JsonValue::Type::kNumber: return "number";
    case JsonValue::Type::kString: return "string";
    case JsonValue::Type::kArray: return "array";
    case JsonValue::Type::kObject: return "object";
  }
  return "null";
}

// `error` may be null, and it is left untouched on success.
std::optional<JsonValue> ParseJson(std::string_view text, std::string *error) { return Reader(text).Document(error); }

}  // namespace tessaro::testing
