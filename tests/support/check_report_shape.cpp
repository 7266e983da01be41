/*
 * Holds the expected report as a tree of members and walks a parsed document against it, gathering
 * differences as lines of text instead of stopping at the first. Stage, HopMembers and UrlMembers
 * build the tree; CheckValue and CheckObject then call each other down through it. The path grows
 * with each level so that an error names its place, and all levels append to one error list passed
 * by reference.
 */
#include "support/check_report_shape.h"

#include <set>

namespace tessaro::testing {

namespace {

using Type = JsonValue::Type;

// One member: its name, the types it may have, and for objects and arrays
// of objects the members of those.
struct Member {
  const char *name;
  std::vector<Type> types;
  // Empty has a meaning that depends on the value: an array must then hold strings, and an object
  // may have no members at all.
  std::vector<Member> members = {};       // of an object, or of each object in an array
  // Empty means any string will do. The set is compared only with strings, so a member that may
  // also be null passes with null although the set does not list it.
  std::set<std::string> names = {};       // the strings it may hold, when a fixed set
};

const std::vector<Type> kString = {Type::kString};
const std::vector<Type> kStringOrNull = {Type::kString, Type::kNull};
const std::vector<Type> kNumber = {Type::kNumber};
const std::vector<Type> kNumberOrNull = {Type::kNumber, Type::kNull};
const std::vector<Type> kBool = {Type::kBool};
const std::vector<Type> kBoolOrNull = {Type::kBool, Type::kNull};
const std::vector<Type> kObject = {Type::kObject};
const std::vector<Type> kArray = {Type::kArray};

// Puts the four members common to the stages ahead of the stage's own. The order decides only the
// order of the error lines, since members are looked up by name.
std::vector<Member> Stage(std::vector<Member> own) {
  std::vector<Member> members = {
      {"result", kString, {}, {"ok", "fail", "skipped"}},
      {"seconds", kNumber},
      {"error", kStringOrNull},
      {"advice", kStringOrNull},
  };
  members.insert(members.end(), own.begin(), own.end());
  return members;
}

// The stages of one request. "servers" and "addresses" list no members and so are checked as
// arrays of strings, while "ciphers" lists three and so must hold objects.
std::vector<Member> HopMembers() {
  return {
      {"url", kString},
      {"name", kObject,
       Stage({{"host", kString},
              {"ip_version", kNumber},
              {"source", kStringOrNull, {}, {"address literal", "host table", "DNS server", "system resolver"}},
              {"servers", kArray},
              {"addresses", kArray}})},
      {"connect", kObject, Stage({{"address", kStringOrNull}, {"port", kNumber}})},
      {"tls", kObject,
       Stage({{"version", kStringOrNull},
              {"suite", kStringOrNull},
              {"ca_source", kStringOrNull},
              {"certificate", kObject,
               {{"verdict", kStringOrNull, {}, {"trusted", "not trusted", "not verified", "not reached"}},
                {"error", kStringOrNull},
                {"subject", kStringOrNull},
                {"issuer", kStringOrNull},
                {"depth", kNumberOrNull}}},
              {"host_name", kObject,
               {{"verdict", kStringOrNull, {}, {"matches", "mismatch", "not verified", "not reached"}},
                {"name", kStringOrNull}}},
              {"ciphers", kArray, {{"suite", kString}, {"accepted", kBool}, {"detail", kStringOrNull}}}})},
      {"http", kObject,
       Stage({{"method", kStringOrNull, {}, {"GET", "HEAD"}},
              {"status", kNumberOrNull},
              {"reason", kStringOrNull},
              {"framing", kStringOrNull, {}, {"Content-Length", "chunked", "to the close", "none"}},
              {"content_length", kNumberOrNull},
              {"keeps_connection", kBoolOrNull},
              {"connection", kStringOrNull},
              {"location", kStringOrNull}})},
      {"body", kObject,
       Stage({{"head_only", kBool}, {"bytes", kNumberOrNull}, {"sha256", kStringOrNull},
              {"bytes_per_second", kNumber}})},
  };
}

std::vector<Member> UrlMembers() {
  std::vector<Member> members = HopMembers();
  // Redirects are plain hops, without a verdict or redirects of their own. Using UrlMembers here
  // would recurse without end.
  members.push_back({"redirects", kArray, HopMembers()});
  members.push_back({"verdict", kObject,
                     {{"result", kString, {}, {"ok", "fail"}},
                      {"stage", kStringOrNull, {}, {"url", "name", "connect", "tls", "http", "body"}},
                      {"hop", kNumber},
                      {"exit_code", kNumber},
                      {"message", kStringOrNull}}});
  return members;
}

// Joins the allowed types for a message: number and null give "number or null".
std::string TypesText(const std::vector<Type> &types) {
  std::string text;
  for (Type type : types) text += (text.empty() ? "" : " or ") + std::string(JsonTypeName(type));
  return text;
}

void CheckObject(const JsonValue &object, const std::vector<Member> &members, const std::string &path,
                 std::vector<std::string> &errors);

void CheckValue(const JsonValue &value, const Member &member, const std::string &path,
                std::vector<std::string> &errors) {
  bool type_ok = false;
  for (Type type : member.types) type_ok = type_ok || value.type == type;
  if (!type_ok) {
    errors.push_back(path + ": " + TypesText(member.types) + " expected, got " + JsonTypeName(value.type));
    // One wrong type gives one error. Going on would check the contents against a description
    // meant for another type, and add errors that only follow from the first.
    return;
  }
  if (!member.names.empty() && value.type == Type::kString && member.names.count(value.text) == 0) {
    errors.push_back(path + ": '" + value.text + "' is not one of the documented values");
  }
  if (value.type == Type::kObject) CheckObject(value, member.members, path, errors);
  if (value.type == Type::kArray) {
    // An empty array passes, as no minimum length is checked. Elements extend the path by their
    // index, so the first entry of "urls" is "urls[0]".
    for (std::size_t i = 0; i < value.items.size(); ++i) {
      const JsonValue &item = value.items[i];
      const std::string item_path = path + "[" + std::to_string(i) + "]";
      if (member.members.empty()) {
        // Arrays without members listed hold strings (servers, addresses).
        if (item.type != Type::kString) errors.push_back(item_path + ": string expected");
      } else if (item.type != Type::kObject) {
        errors.push_back(item_path + ": object expected");
      } else {
        CheckObject(item, member.members, item_path, errors);
      }
    }
  }
}

// Compares in both directions: first each documented member is looked up in the object, then each
// name the object has is looked up among the documented ones. A member that is present with a null
// value is not missing; whether null is allowed is left to CheckValue.
void CheckObject(const JsonValue &object, const std::vector<Member> &members, const std::string &path,
                 std::vector<std::string> &errors) {
  std::set<std::string> documented;
  for (const Member &member : members) {
    documented.insert(member.name);
    const JsonValue *value = object.Find(member.name);
    // The root has an empty path, so its members read "version" and not ".version".
    const std::string member_path = path.empty() ? member.name : path + "." + member.name;
    if (value == nullptr) {
      errors.push_back(member_path + ": missing");
      continue;
    }
    CheckValue(*value, member, member_path, errors);
  }
  for (const std::string &name : object.order) {
    if (documented.count(name) == 0) errors.push_back((path.empty() ? name : path + "." + name) + ": not documented");
  }
}

}  // namespace

std::vector<std::string> CheckReportShapeErrors(const JsonValue &document) {
  std::vector<std::string> errors;
  // The root is described as a nameless member so that CheckValue can refuse a document that is
  // not an object before its members are looked up.
  const Member top = {"", kObject,
                      {{"version", kNumber},
                       {"ok", kBool},
                       {"exit_code", kNumber},
                       {"driver", kStringOrNull},
                       {"secure_boot", kBool},
                       {"urls", kArray, UrlMembers()}}};
  CheckValue(document, top, "", errors);
  return errors;
}

}  // namespace tessaro::testing
