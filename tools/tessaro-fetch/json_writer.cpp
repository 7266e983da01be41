/*
 * Builds indented JSON text by appending to one string. Each open object or array is an entry in
 * levels_, and every value or key first goes through BeforeValue, which places the comma and the
 * line break. Key leaves after_key_ set so that the next value stays on its line. Begin and End
 * calls must pair up, since the End methods read the innermost level without checking that there
 * is one.
 */
#include "json_writer.h"

#include <cmath>
#include <cstdio>

namespace tessaro::fetch {

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 when it is
// malformed (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t value = 0;
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which are
  // overlong.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    value = value << 6 | (byte(i + k) & 0x3F);
  }
  // Catches the overlong forms the lead byte cannot show, such as E0 80 80, which decodes to 0.
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000)) return 0;
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else if (c < 0x80) {
          out += static_cast<char>(c);
        } else if (std::size_t length = Utf8Length(text, i); length != 0) {
          out.append(text.substr(i, length));
          i += length;
          // Skips the ++i below, as i is already past the whole sequence.
          continue;
        } else {
          // U+FFFD replaces one bad byte, and reading resumes at the next, so two stray bytes give
          // two marks and the output stays valid UTF-8.
          out += "\xEF\xBF\xBD";
        }
        break;
    }
    ++i;
  }
  return out + "\"";
}

void JsonWriter::NewLine() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (!levels_.back().empty) out_ += ',';
  levels_.back().empty = false;
  NewLine();
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  levels_.push_back({});
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  levels_.push_back({});
}

void JsonWriter::EndObject() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  // Runs after the pop, so the bracket lines up with the enclosing level; an empty object stays
  // "{}".
  if (!empty) NewLine();
  out_ += '}';
}

void JsonWriter::EndArray() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) NewLine();
  out_ += ']';
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  out_ += JsonQuote(name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  out_ += JsonQuote(text);
}

void JsonWriter::Number(double value) {
  // JSON has no NaN or infinity. Null makes its own BeforeValue call, so this test must come first
  // or the comma would be doubled.
  if (!std::isfinite(value)) return Null();
  BeforeValue();
  char text[32];
  // Six significant digits: 1234567 comes out as 1.23457e+06, so exact counts belong in Integer or
  // Unsigned.
  std::snprintf(text, sizeof text, "%.6g", value);
  out_ += text;
}

void JsonWriter::Integer(std::int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Unsigned(std::uint64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::MemberOrNull(std::string_view name, const std::optional<std::string> &text) {
  Key(name);
  if (text) {
    String(*text);
  } else {
    Null();
  }
}

void JsonWriter::MemberOrNull(std::string_view name, const std::optional<std::uint64_t> &value) {
  Key(name);
  if (value) {
    Unsigned(*value);
  } else {
    Null();
  }
}

// The final newline is added only once every level is closed.
std::string JsonWriter::Text() const { return levels_.empty() ? out_ + "\n" : out_; }

}  // namespace tessaro::fetch
