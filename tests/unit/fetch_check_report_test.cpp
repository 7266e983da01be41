// The --check report on its own: the JSON writer's escaping and structure
// (read back with a strict reader), the verdict taken from the first failed
// stage across redirect hops, the advice lines, and both renderings of one
// report against the documented shape.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "check_advice.h"
#include "check_report.h"
#include "json_writer.h"
#include "support/check_report_shape.h"
#include "support/json_value.h"

namespace tessaro::fetch {
namespace {

using testing::CheckReportShapeErrors;
using testing::JsonValue;
using testing::ParseJson;

// Each string is checked twice: against the exact quoted text, and by reading that text back. The
// first fixes which escapes are used, the second shows that nothing is lost.
TEST(CheckJson, StringsComeBackAsTheyWentIn) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"tab\tnew\nline\rcr", "\"tab\\tnew\\nline\\rcr\""},
      {std::string("nul\0x\x1f\x7f", 7), "\"nul\\u0000x\\u001f\x7f\""},
      {"\b\f", "\"\\b\\f\""},
      {"CN=d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x94\x92",
       "\"CN=d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x94\x92\""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(JsonQuote(c.text), c.quoted);
    std::string error;
    std::optional<JsonValue> back = ParseJson(JsonQuote(c.text), &error);
    ASSERT_TRUE(back) << error << " in " << JsonQuote(c.text);
    EXPECT_EQ(back->text, c.text);
  }
}

TEST(CheckJson, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // A lone continuation byte, a truncated sequence, an overlong '/', an
  // encoded surrogate and a lead byte past U+10FFFF: each would make the
  // document unreadable to a strict reader if passed through.
  const std::string replacement = "\xEF\xBF\xBD";
  // Each byte that cannot be decoded gives its own replacement character, not one for the whole
  // sequence: the cut E2 82 gives two, the surrogate ED A0 80 three, and F5 80 80 80 four. The
  // valid bytes around them stay.
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"a\x80z", "a" + replacement + "z"},
      {"a\xE2\x82", "a" + replacement + replacement},
      {"\xC0\xAF", replacement + replacement},
      {"\xED\xA0\x80", replacement + replacement + replacement},
      {"\xF5\x80\x80\x80", replacement + replacement + replacement + replacement},
  };
  for (const auto &c : cases) {
    std::string error;
    std::optional<JsonValue> back = ParseJson(JsonQuote(c.text), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->text, c.decoded);
  }
}

// The calls below name only values and containers; commas and nesting are up to the writer.
// Reading the text back shows whether it placed them correctly, also around empty containers.
TEST(CheckJson, NestedContainersNumbersAndNull) {
  JsonWriter json;
  json.BeginObject();
  json.Key("empty_object");
  json.BeginObject();
  json.EndObject();
  json.Key("empty_array");
  json.BeginArray();
  json.EndArray();
  json.Key("list");
  json.BeginArray();
  json.Integer(-3);
  // The largest 64-bit unsigned value does not fit a signed integer, hence a call separate from
  // Integer.
  json.Unsigned(18446744073709551615ull);
  json.Number(0.25);
  // JSON has no notation for NaN or infinity, so both are written as null and keep their places,
  // which leaves the array at seven items.
  json.Number(std::numeric_limits<double>::quiet_NaN());
  json.Number(std::numeric_limits<double>::infinity());
  json.Bool(false);
  json.BeginObject();
  json.Member("k", "v");
  json.EndObject();
  json.EndArray();
  // An absent optional still writes its key, with null as the value, so readers find the member in
  // every case.
  json.MemberOrNull("none", std::optional<std::string>());
  json.EndObject();
  const std::string text = json.Text();
  EXPECT_EQ(text.back(), '\n');
  std::string error;
  std::optional<JsonValue> doc = ParseJson(text, &error);
  ASSERT_TRUE(doc) << error << "\n" << text;
  // order records the keys as they stood in the text, so this checks that the writer does not sort
  // or regroup them.
  EXPECT_EQ(doc->order, (std::vector<std::string>{"empty_object", "empty_array", "list", "none"}));
  EXPECT_EQ(doc->Find("empty_object")->type, JsonValue::Type::kObject);
  EXPECT_TRUE(doc->Find("empty_array")->items.empty());
  const std::vector<JsonValue> &list = doc->Find("list")->items;
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0].number, -3);
  EXPECT_EQ(list[2].number, 0.25);
  EXPECT_EQ(list[3].type, JsonValue::Type::kNull);
  EXPECT_EQ(list[4].type, JsonValue::Type::kNull);
  EXPECT_EQ(list[5].type, JsonValue::Type::kBool);
  EXPECT_EQ(list[6].Find("k")->text, "v");
  EXPECT_EQ(doc->Find("none")->type, JsonValue::Type::kNull);
}

// Among the cases are a trailing comma, a raw tab inside a string, a leading zero, a lone
// surrogate escape, text after the document and a repeated key.
TEST(CheckJson, TheStrictReaderRefusesWhatOtherReadersRefuse) {
  // The shape tests lean on this reader; it must not accept a broken document.
  for (const char *text : {"{\"a\":1,}", "[1 2]", "{\"a\" 1}", "\"tab\there\"", "01", "1.", "-", "{\"a\":1}x",
                           "\"\\ud800\"", "\"\\x41\"", "{\"a\":1,\"a\":2}", "nul", "[", ""}) {
    std::string error;
    EXPECT_FALSE(ParseJson(text, &error)) << text;
  }
}

// ---- the verdict ----

HopCheck PassingHop(const std::string &url) {
  HopCheck hop;
  hop.url = url;
  // Sets the five stages of a hop but not url_outcome, which keeps its default. JudgeUrl therefore
  // has to treat that default as no failure, or no hop built here would pass.
  for (StageOutcome *o : {&hop.name.outcome, &hop.connect.outcome, &hop.tls.outcome, &hop.http.outcome,
                          &hop.body.outcome}) {
    o->result = StageResult::kOk;
  }
  return hop;
}

// The error and the advice get different texts on purpose: the verdict's message must be the
// advice, and a mix-up would show as "it failed".
void FailStage(StageOutcome &outcome, int code, const std::string &advice) {
  outcome.result = StageResult::kFail;
  outcome.error = "it failed";
  outcome.advice = advice;
  outcome.exit_code = code;
}

// The tests build on one UrlCheck step by step, so each expectation depends on the failures set
// before it. Hops are searched in order, and the stages in order within each hop.
TEST(CheckVerdict, FirstFailedStageHopByHop) {
  UrlCheck check;
  check.url = "https://a/";
  check.hops = {PassingHop("https://a/"), PassingHop("https://b/")};
  EXPECT_TRUE(JudgeUrl(check).ok);

  // A later hop's earlier stage loses to an earlier hop's later stage.
  FailStage(check.hops[1].name.outcome, 6, "add a record");
  // Now hop 1 fails at name with code 6 and hop 0 at body with code 56. Hop 0 is searched to its
  // end first, so 56 wins.
  FailStage(check.hops[0].body.outcome, 56, "the body ends early");
  CheckVerdict v = JudgeUrl(check);
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.stage, "body");
  EXPECT_EQ(v.hop, 0u);
  EXPECT_EQ(v.exit_code, 56);
  EXPECT_EQ(v.message, "the body ends early");

  // Within a hop, stage order decides.
  FailStage(check.hops[0].tls.outcome, 60, "enroll the CA");
  v = JudgeUrl(check);
  EXPECT_EQ(v.stage, "tls");
  EXPECT_EQ(v.exit_code, 60);

  // A fresh hop clears both failures of hop 0. The name failure set on hop 1 at the start is still
  // there and becomes the verdict.
  check.hops[0] = PassingHop("https://a/");
  v = JudgeUrl(check);
  EXPECT_EQ(v.stage, "name");
  EXPECT_EQ(v.hop, 1u);

  // The URL itself is judged ahead of the hop's other stages, and being in hop 0 it also comes
  // before the name failure of hop 1.
  check.hops[0].url_outcome.result = StageResult::kFail;
  check.hops[0].url_outcome.exit_code = 1;
  EXPECT_EQ(JudgeUrl(check).stage, "url");
}

// ---- advice ----

TEST(CheckAdvice, CertificateVerdictsNameTheCertificateAndWhatToDo) {
  const std::string leaf = "CN=boot.example";
  const std::string ca = "CN=Example Issuing CA";
  // The text of the verify error picks the sentence, and the depth can change it. With a missing
  // issuer at depth 0 the server may simply not have sent its intermediates, so the advice offers
  // that as a second remedy; at depth 1 it asks only for the CA. An error without a sentence of
  // its own is quoted with its depth, as in the last case.
  const struct {
    const char *error;
    std::string subject;
    std::string issuer;
    int depth;
    std::string expected;
  } cases[] = {
      {"unable to get local issuer certificate", ca, "CN=Example Root", 1,
       "enroll the issuing CA of CN=Example Issuing CA (CN=Example Root) in TlsCaCertificate"},
      {"unable to get local issuer certificate", leaf, ca, 0,
       "enroll the issuing CA of CN=boot.example (CN=Example Issuing CA) in TlsCaCertificate, or have the server "
       "send its intermediate certificates"},
      {"self-signed certificate", leaf, leaf, 0,
       "enroll CN=boot.example itself in TlsCaCertificate: the server's certificate is self-signed"},
      {"self-signed certificate in certificate chain", "CN=Example Root", "CN=Example Root", 2,
       "enroll CN=Example Root in TlsCaCertificate: the server's chain ends at that root"},
      {"hostname mismatch", leaf, ca, 0,
       "CN=boot.example does not name other.example: reissue it with other.example in its subjectAltName, or boot "
       "from a name it carries"},
      {"certificate has expired", leaf, ca, 0, "renew CN=boot.example: it has expired"},
      {"unsupported certificate purpose", ca, "CN=Example Root", 1,
       "replace CN=Example Issuing CA (depth 1 of the chain): unsupported certificate purpose"},
  };
  for (const auto &c : cases) {
    // The host name is passed in every case but may appear only in the mismatch advice.
    EXPECT_EQ(CertificateAdvice(c.error, c.subject, c.issuer, c.depth, "other.example"), c.expected) << c.error;
  }
}

TEST(CheckAdvice, NamesConnectionsSuitesAndStatuses) {
  EXPECT_EQ(NameAdvice("boot.example", false, "DNS server", EFI_NOT_FOUND),
            "boot.example has no IPv4 address: add an A record for it to the platform's DNS server, or pin it with "
            "--resolve");
  // The flag selects the address family: true asks for an AAAA record, false for an A record.
  EXPECT_NE(NameAdvice("boot.example", true, "DNS server", EFI_NOT_FOUND).find("an AAAA record"), std::string::npos);
  // A time-out means that no server replied, which says nothing about the record, so the advice
  // must not ask for one to be added.
  EXPECT_NE(NameAdvice("boot.example", false, "DNS server", EFI_TIMEOUT).find("no DNS server answered"),
            std::string::npos);
  // An IPv6 address needs brackets before a port, or its last group and the port could not be told
  // apart.
  EXPECT_EQ(ConnectAdvice("::1", 8443, true, EFI_CONNECTION_REFUSED),
            "nothing listens at [::1]:8443: start the HTTPS server there, or fix the port in the URL");
  // The same alert is worded differently by the flag. With true the advice points at the
  // HttpTlsCipherList variable.
  EXPECT_EQ(HandshakeAdvice("sslv3 alert handshake failure", true, 0),
            "no suite of HttpTlsCipherList is accepted by the server");
  EXPECT_NE(HandshakeAdvice("sslv3 alert handshake failure", false, 0).find("accepts none of the suites"),
            std::string::npos);
  // For a redirect the advice names the target, not the path that was asked for; the 404 below has
  // no target and names the path.
  EXPECT_EQ(StatusAdvice(302, "Found", "/a", "https://b/a"),
            "the server redirects to https://b/a: boot from that URL, or check it with -L");
  EXPECT_EQ(StatusAdvice(404, "Not Found", "/shim.efi", ""),
            "the server has no /shim.efi (404 Not Found): put the file there");
}

// ---- the two renderings ----

std::vector<UrlCheck> SampleReport() {
  // Two URLs cover both outcomes: the first passes in a single hop, the second fails at TLS after
  // one redirect. The rendering tests below compare against these exact values, so a change here
  // must be carried into them.
  UrlCheck good;
  good.url = "https://boot.example/shim.efi";
  good.hops = {PassingHop(good.url)};
  HopCheck &h = good.hops[0];
  h.name.host = "boot.example";
  h.name.source = "DNS server";
  h.name.servers = {"192.0.2.53"};
  h.name.addresses = {"192.0.2.10", "192.0.2.11"};
  h.connect.address = "192.0.2.10";
  h.connect.port = 443;
  h.tls.version = "TLSv1.3";
  h.tls.suite = "TLS_AES_256_GCM_SHA384";
  h.tls.certificate = "trusted";
  h.tls.host_name = "matches";
  h.tls.verified_name = "boot.example";
  // One suite accepted and one refused, because only a refused suite carries a reason and the two
  // render differently.
  h.tls.ciphers = {{"TLS_AES_256_GCM_SHA384", true, ""}, {"TLS_RSA_WITH_AES_128_CBC_SHA", false, "no shared cipher"}};
  h.http.method = "GET";
  h.http.status = 200;
  h.http.reason = "OK";
  h.http.framing = "Content-Length";
  h.http.content_length = 5;
  h.http.keeps_connection = true;
  h.body.bytes = 5;
  h.body.sha256 = std::string(64, 'a');
  // The verdict is stored, not worked out by the renderers, so it has to be taken after the
  // outcomes are final. The second URL likewise calls JudgeUrl last.
  good.verdict = JudgeUrl(good);

  UrlCheck redirected;
  redirected.url = "https://old.example/a";
  redirected.hops = {PassingHop(redirected.url), PassingHop("https://new.example/a")};
  // The first hop stays at ok: a 301 that was followed is not a failure, so the verdict falls to
  // the second hop.
  redirected.hops[0].http.status = 301;
  redirected.hops[0].http.location = "https://new.example/a";
  HopCheck &last = redirected.hops[1];
  last.tls.certificate = "not trusted";
  last.tls.certificate_error = "unable to get local issuer certificate";
  last.tls.subject = "CN=new.example";
  // The quotation marks make the issuer need escaping in the JSON, and the test reads them back
  // from there.
  last.tls.issuer = "CN=Other CA \"2\"";
  last.tls.depth = 0;
  FailStage(last.tls.outcome, 60, "enroll the issuing CA of CN=new.example in TlsCaCertificate");
  // After the failed handshake nothing was requested. Skipped stages differ from failed ones and
  // leave the verdict at tls.
  last.http.outcome.result = StageResult::kSkipped;
  last.body.outcome.result = StageResult::kSkipped;
  redirected.verdict = JudgeUrl(redirected);
  return {good, redirected};
}

TEST(CheckRendering, JsonHasTheDocumentedShape) {
  const std::vector<UrlCheck> report = SampleReport();
  std::string error;
  std::optional<JsonValue> doc = ParseJson(RenderCheckJson(report, {"/boot/tessaro-signed.efi", true}, 60), &error);
  ASSERT_TRUE(doc) << error;
  // The checker returns its problems as a list, and each becomes a separate failure, so one run
  // shows every mismatch.
  for (const std::string &problem : CheckReportShapeErrors(*doc)) ADD_FAILURE() << problem;
  EXPECT_EQ(doc->Find("version")->number, kCheckReportVersion);
  EXPECT_FALSE(doc->Find("ok")->boolean);
  EXPECT_EQ(doc->Find("driver")->text, "/boot/tessaro-signed.efi");
  EXPECT_TRUE(doc->Find("secure_boot")->boolean);
  const std::vector<JsonValue> &urls = doc->Find("urls")->items;
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].Find("verdict")->Find("result")->text, "ok");
  // A passing verdict keeps the stage member and sets it to null.
  EXPECT_EQ(urls[0].Find("verdict")->Find("stage")->type, JsonValue::Type::kNull);
  EXPECT_EQ(urls[0].Find("redirects")->items.size(), 0u);
  // The first hop is written on the URL object itself, and redirects holds only those after it.
  // Item 0 here is therefore hops[1], and the verdict calls it hop 1.
  const JsonValue &hop = urls[1].Find("redirects")->items.at(0);
  EXPECT_EQ(hop.Find("tls")->Find("certificate")->Find("issuer")->text, "CN=Other CA \"2\"");
  EXPECT_EQ(urls[1].Find("verdict")->Find("hop")->number, 1);
  EXPECT_EQ(urls[1].Find("verdict")->Find("exit_code")->number, 60);
}

// Parses the example in README.md itself, so changing the report's shape or version without the
// README fails here.
TEST(CheckRendering, TheReadmeExampleHasTheShapeItDocuments) {
  std::ifstream in(std::string(TESSARO_SOURCE_DIR) + "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t section = readme.find("### `--json`");
  ASSERT_NE(section, std::string::npos);
  // The search starts at the section heading, so a JSON block earlier in the README is not taken
  // by mistake.
  const std::size_t start = readme.find("```json\n", section);
  ASSERT_NE(start, std::string::npos);
  // The opening fence with its "json" tag and newline is 8 characters. Skipping it keeps this
  // search from finding the opening fence again, and the same 8 come off the length below.
  const std::size_t end = readme.find("```", start + 8);
  std::string error;
  std::optional<JsonValue> doc = ParseJson(readme.substr(start + 8, end - start - 8), &error);
  ASSERT_TRUE(doc) << error;
  for (const std::string &problem : CheckReportShapeErrors(*doc)) ADD_FAILURE() << problem;
  EXPECT_EQ(doc->Find("version")->number, kCheckReportVersion);
}

// Shows that the shape checker can fail at all: a checker that accepted everything would make the
// two tests above pass for nothing. The damage is done to the parsed tree, starting from a valid
// report.
TEST(CheckRendering, TheShapeCheckSeesWhatDrifts) {
  std::optional<JsonValue> doc = ParseJson(RenderCheckJson(SampleReport(), {}, 60), nullptr);
  ASSERT_TRUE(doc);
  JsonValue &tls = doc->members["urls"].items.at(0).members["tls"];
  tls.members.erase("suite");
  // Only the type tag changes, which is enough for the checker to report a string where a number
  // or null belongs.
  tls.members["certificate"].members["depth"].type = JsonValue::Type::kString;
  tls.members["host_name"].members["verdict"].text = "probably";
  // A member lives in two places, its position in order and its value in members, so an added one
  // is entered in both.
  tls.order.push_back("extra");
  tls.members["extra"] = JsonValue{};
  const std::vector<std::string> errors = CheckReportShapeErrors(*doc);
  // The comparison is exact, so the paths, the wording and the order of the messages are all
  // fixed, with the undocumented member reported last.
  const std::vector<std::string> expected = {
      "urls[0].tls.suite: missing",
      "urls[0].tls.certificate.depth: number or null expected, got string",
      "urls[0].tls.host_name.verdict: 'probably' is not one of the documented values",
      "urls[0].tls.extra: not documented",
  };
  EXPECT_EQ(errors, expected);
}

// Looks for fragments rather than comparing the whole text, but each fragment includes its
// spacing, so column widths are checked too.
TEST(CheckRendering, TextEndsEachUrlWithItsVerdict) {
  const std::string text = RenderCheckText(SampleReport());
  EXPECT_NE(text.find("https://boot.example/shim.efi\n  name     ok    boot.example -> 192.0.2.10, 192.0.2.11 "
                      "(DNS server 192.0.2.53, IPv4)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  ciphers        TLS_AES_256_GCM_SHA384 accepted; TLS_RSA_WITH_AES_128_CBC_SHA refused "
                      "(no shared cipher)\n"),
            std::string::npos)
      << text;
  // The fragment runs across the blank line into the next URL, which proves that the verdict is
  // the last line of its block.
  EXPECT_NE(text.find("  verdict  ok\n\nhttps://old.example/a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  redirect https://new.example/a\n"), std::string::npos) << text;
  // Hop index 1 is shown as "redirect 1", and the advice of the failed stage follows it.
  EXPECT_NE(text.find("  verdict  fail at tls (redirect 1): enroll the issuing CA of CN=new.example in "
                      "TlsCaCertificate\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tessaro::fetch
