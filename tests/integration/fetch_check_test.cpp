// tessaro-fetch --check against real servers on loopback: nginx (good,
// closing after each response, untrusted chains, a certificate for another
// name), the test origin (a body to the close, a cipher list of which the
// server takes one suite, HEAD only) and dnsmasq (a name nobody knows). Each
// JSON report is read with a strict reader and held to the documented shape;
// the text report's verdict lines are checked as a user reads them.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/driver_image.h"
#include "host/testing/cert_maker.h"
#include "host/testing/origin_server.h"
#include "support/certs.h"
#include "support/check_report_shape.h"
#include "support/command_runner.h"
#include "support/dnsmasq.h"
#include "support/json_value.h"
#include "support/loopback_server.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using tessaro::testing::CheckReportShapeErrors;
using tessaro::testing::CommandResult;
using tessaro::testing::JsonValue;
using tessaro::testing::ParseJson;
using tessaro::testing::RunCommand;
using tessaro::testing::ScratchDir;

// The tests start the built program as a separate process through this path, so what they can see
// of it is its exit code, its two output streams and what the servers record.
const std::string kFetch = std::string(TESSARO_BINARY_DIR) + "/bin/tessaro-fetch";

// One --check --json run: the exit code, and the document read and held to
// its shape (a failure of the test when it is not one).
struct JsonRun {
  // Filled before the output is parsed, so the exit code and both streams can still be read when
  // the document turns out not to be JSON.
  CommandResult command;
  JsonValue document;
  // The report of URL i; a failure, and a null value, when the document has
  // none, so that a broken run fails its test rather than the process.
  const JsonValue &Url(std::size_t i) const {
    // Static because the function returns a reference: a local null value would be gone by the
    // time the caller read it.
    static const JsonValue kMissing;
    const JsonValue *urls = document.Find("urls");
    if (urls == nullptr || i >= urls->items.size()) {
      ADD_FAILURE() << "the report has no urls[" << i << "]";
      return kMissing;
    }
    // This points into `document`, so the JsonRun has to outlive the reference. The tests keep
    // each run in a named variable for that reason.
    return urls->items[i];
  }
};

// The caller passes only the options and URLs that matter to its case; they follow --check --json.
// Problems are recorded with ADD_FAILURE because the ASSERT macros return without a value and
// cannot be used in a function that returns one. The caller therefore carries on after a failure
// here.
JsonRun CheckJson(std::vector<std::string> args) {
  std::vector<std::string> argv = {kFetch, "--check", "--json"};
  argv.insert(argv.end(), args.begin(), args.end());
  JsonRun run;
  run.command = RunCommand(argv);
  std::string error;
  std::optional<JsonValue> document = ParseJson(run.command.out, &error);
  if (!document) {
    ADD_FAILURE() << "not JSON: " << error << "\n" << run.command.out << run.command.err;
    return run;
  }
  // Each departure from the shape becomes a failure of its own, and the document is still handed
  // back, so the value checks in the test run as well and show more of what went wrong.
  for (const std::string &problem : CheckReportShapeErrors(*document)) ADD_FAILURE() << problem;
  run.document = std::move(*document);
  return run;
}

// Starts a new process rather than reusing the JSON run, so a test that calls both makes the
// server handle the URLs twice. No shape check applies to this output; callers look for whole
// lines in it.
CommandResult CheckText(std::vector<std::string> args) {
  std::vector<std::string> argv = {kFetch, "--check"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

// A member by a dotted path ("tls.certificate.subject"); null when absent.
const JsonValue *At(const JsonValue &value, const std::string &path) {
  const JsonValue *at = &value;
  std::size_t from = 0;
  // Takes one name per turn. For "tls.certificate.subject" the dots are at 3 and 15, so the
  // look-ups are "tls", then "certificate" from 4, then "subject" from 16, where no further dot
  // ends the loop. A name that is not found makes `at` null and stops the walk before the next
  // Find.
  while (at != nullptr && from <= path.size()) {
    const std::size_t dot = path.find('.', from);
    at = at->Find(path.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return at;
}

// The member at a dotted path; a failure, and a null value, when absent.
const JsonValue &Member(const JsonValue &value, const std::string &path) {
  static const JsonValue kMissing;
  const JsonValue *member = At(value, path);
  if (member == nullptr) {
    ADD_FAILURE() << "no " << path << " in the report";
    return kMissing;
  }
  return *member;
}

// The items of the array at a dotted path; a failure, and none, when absent.
const std::vector<JsonValue> &Items(const JsonValue &value, const std::string &path) {
  return Member(value, path).items;
}

// A missing or mistyped member gives a marker instead of a failure: with no tls.suite the result
// is "<tls.suite not a string>". The caller's EXPECT_EQ then fails and prints which path was at
// fault.
std::string Text(const JsonValue &value, const std::string &path) {
  const JsonValue *at = At(value, path);
  return at != nullptr && at->type == JsonValue::Type::kString ? at->text : "<" + path + " not a string>";
}

// -1 stands for a missing or mistyped member. It works as a marker because the ports, statuses,
// sizes, depths and hops compared here are all zero or more, so it never equals an expected value.
double Number(const JsonValue &value, const std::string &path) {
  const JsonValue *at = At(value, path);
  return at != nullptr && at->type == JsonValue::Type::kNumber ? at->number : -1;
}

// ---- nginx ----

struct NginxSite {
  // Puts the file in place, starts nginx, then writes the CA that the client will be told to
  // trust. That CA is a separate argument and need not be the issuer of the served certificate,
  // which is how the untrusted cases are built.
  NginxSite(tessaro::test::NginxOptions options, const std::string &ca_pem) : nginx(std::move(options)) {
    // Length 300000 and seed 5 are repeated in the ContentSha256 call that checks the body; change
    // them together or the digest no longer matches.
    nginx.WriteFile("boot.img", tessaro::origin::MakeContent(300000, 5));
    nginx.Start();
    ca_file = scratch.Write("ca.pem", ca_pem);
  }
  ScratchDir scratch;
  tessaro::test::NginxServer nginx;
  std::string ca_file;
};

// The extra text is passed on as nginx configuration, so the caller supplies complete directives
// with their own semicolon and line end.
tessaro::test::NginxOptions NginxWith(const tessaro::origin::Pki &pki, std::string extra_server_config = "") {
  tessaro::test::NginxOptions options;
  options.certificate_chain_pem = pki.server_certificate_pem;
  options.private_key_pem = pki.server_private_key_pem;
  options.extra_server_config = std::move(extra_server_config);
  return options;
}

TEST(FetchCheckNginx, AGoodServerPassesEveryStageWithEitherFraming) {
  const tessaro::origin::Pki pki = tessaro::origin::MakePki({"127.0.0.1"});
  NginxSite site(NginxWith(pki), pki.ca_certificate_pem);
  // Both URLs go into one run and are reported in the order given, so urls[0] is the plain file
  // and urls[1] the chunked one. The `expected` table below relies on that order.
  const JsonRun run = CheckJson({"--cacert", site.ca_file, site.nginx.Url("/boot.img"),
                                 site.nginx.Url("/chunked/boot.img")});
  ASSERT_EQ(run.command.exit_code, 0) << run.command.out << run.command.err;
  ASSERT_NE(run.document.Find("ok"), nullptr);
  EXPECT_TRUE(run.document.Find("ok")->boolean);
  const struct {
    const char *framing;
  } expected[] = {{"Content-Length"}, {"chunked"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const JsonValue &url = run.Url(i);
    for (const char *stage : {"name", "connect", "tls", "http", "body"}) {
      EXPECT_EQ(Text(url, std::string(stage) + ".result"), "ok") << stage;
    }
    EXPECT_EQ(Text(url, "name.source"), "address literal");
    EXPECT_EQ(Text(url, "connect.address"), "127.0.0.1");
    EXPECT_EQ(Number(url, "connect.port"), site.nginx.port());
    EXPECT_EQ(Text(url, "tls.certificate.verdict"), "trusted");
    EXPECT_EQ(Text(url, "tls.host_name.verdict"), "matches");
    EXPECT_EQ(Text(url, "tls.ca_source"), "User Enrolled TLS CA Certificate is selected");
    EXPECT_FALSE(Text(url, "tls.version").empty());
    EXPECT_EQ(Number(url, "http.status"), 200);
    EXPECT_EQ(Text(url, "http.framing"), expected[i].framing);
    EXPECT_TRUE(Member(url, "http.keeps_connection").boolean);
    EXPECT_EQ(Number(url, "body.bytes"), 300000);
    EXPECT_EQ(Text(url, "body.sha256"), tessaro::origin::ContentSha256(300000, 5));
    EXPECT_EQ(Text(url, "verdict.result"), "ok");
  }
  // Checked for the first URL only: a chunked response carries no Content-Length to report.
  EXPECT_EQ(Number(run.Url(0), "http.content_length"), 300000);

  const CommandResult text = CheckText({"--cacert", site.ca_file, site.nginx.Url("/boot.img")});
  EXPECT_EQ(text.exit_code, 0);
  // The line ends on both sides tie the match to a whole line, so a longer verdict that merely
  // starts with "ok" would not pass.
  EXPECT_NE(text.out.find("\n  verdict  ok\n"), std::string::npos) << text.out;
}

TEST(FetchCheckNginx, AServerThatClosesAfterEachResponseIsNamed) {
  const tessaro::origin::Pki pki = tessaro::origin::MakePki({"127.0.0.1"});
  // A zero keepalive_timeout makes nginx answer with Connection: close and drop the connection
  // after each response.
  NginxSite site(NginxWith(pki, "    keepalive_timeout 0;\n"), pki.ca_certificate_pem);
  const JsonRun run = CheckJson({"--cacert", site.ca_file, site.nginx.Url("/boot.img")});
  const JsonValue &url = run.Url(0);
  // The file itself arrives whole, yet the run fails: the fault is the lost connection, so it is
  // charged to the http stage and the body stage stays ok.
  EXPECT_EQ(Text(url, "body.result"), "ok");
  EXPECT_EQ(Text(url, "http.result"), "fail");
  EXPECT_FALSE(Member(url, "http.keeps_connection").boolean);
  // The driver took nginx at its word and opened a new connection.
  EXPECT_EQ(Text(url, "http.connection"), "a second request needed a new connection (Connection: close)");
  EXPECT_EQ(Text(url, "verdict.stage"), "http");
  EXPECT_EQ(Text(url, "verdict.message"), "the server closes after every response: each file costs a handshake");
  EXPECT_EQ(run.command.exit_code, 56);

  const CommandResult text = CheckText({"--cacert", site.ca_file, site.nginx.Url("/boot.img")});
  EXPECT_NE(text.out.find("\n  verdict  fail at http: the server closes after every response: each file costs a "
                          "handshake\n"),
            std::string::npos)
      << text.out;
}

TEST(FetchCheckNginx, AnUntrustedChainNamesTheCertificateAtFault) {
  using tessaro::test::MakeServerChain;
  using tessaro::test::PemBundle;
  // Two separate hierarchies for the same host. Only certificates from `chain` are served; `other`
  // provides a root that did not issue them.
  const tessaro::test::TestChain chain = MakeServerChain("127.0.0.1");
  const tessaro::test::TestChain other = MakeServerChain("127.0.0.1");
  const struct {
    const char *name;
    std::string served;      // leaf first
    std::string enrolled;    // the CA the platform holds
    // Counted from the leaf at 0. With leaf and intermediate served, the issuer that cannot be
    // found is the intermediate's, so the depth is 1. With the leaf alone, its own issuer is
    // missing, so the depth is 0.
    int depth;               // of the certificate named
    std::string subject;
    std::string advice;
  } cases[] = {
      {"the root is another one", PemBundle({&chain.leaf, &chain.intermediate}), other.root.Pem(), 1,
       "CN=Tessaro Test Issuing CA 127.0.0.1",
       "enroll the issuing CA of CN=Tessaro Test Issuing CA 127.0.0.1 (CN=Tessaro Test Root 127.0.0.1) in "
       "TlsCaCertificate"},
      {"the intermediate is not sent", chain.leaf.Pem(), chain.root.Pem(), 0, "CN=127.0.0.1",
       "enroll the issuing CA of CN=127.0.0.1 (CN=Tessaro Test Issuing CA 127.0.0.1) in TlsCaCertificate, or have "
       "the server send its intermediate certificates"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tessaro::test::NginxOptions options;
    options.certificate_chain_pem = c.served;
    // The leaf comes first in what both cases serve, so its key is the right one for each of them.
    options.private_key_pem = chain.leaf.KeyPem();
    NginxSite site(options, c.enrolled);
    const JsonRun run = CheckJson({"--cacert", site.ca_file, site.nginx.Url("/boot.img")});
    EXPECT_EQ(run.command.exit_code, 60);
    const JsonValue &url = run.Url(0);
    EXPECT_EQ(Text(url, "tls.result"), "fail");
    EXPECT_EQ(Text(url, "tls.certificate.verdict"), "not trusted");
    // Both cases end in this same error text, so the subject and depth checked next are what tell
    // them apart.
    EXPECT_EQ(Text(url, "tls.certificate.error"), "unable to get local issuer certificate");
    EXPECT_EQ(Text(url, "tls.certificate.subject"), c.subject);
    EXPECT_EQ(Number(url, "tls.certificate.depth"), c.depth);
    // A stage after the failed one is still present in the report, marked as skipped rather than
    // left out.
    EXPECT_EQ(Text(url, "http.result"), "skipped");
    EXPECT_EQ(Text(url, "verdict.message"), c.advice);

    const CommandResult text = CheckText({"--cacert", site.ca_file, site.nginx.Url("/boot.img")});
    EXPECT_NE(text.out.find("\n  verdict  fail at tls: " + c.advice + "\n"), std::string::npos) << text.out;
  }
}

TEST(FetchCheckNginx, ACertificateForAnotherNameFailsTheHostNameVerdict) {
  // The certificate names boot.test while the URL asks for other.test. Its issuer is enrolled, so
  // the chain verdict stays "trusted" and only the host name can fail.
  const tessaro::origin::Pki pki = tessaro::origin::MakePki({"boot.test"});
  NginxSite site(NginxWith(pki), pki.ca_certificate_pem);
  const std::string port = std::to_string(site.nginx.port());
  const std::string url = "https://other.test:" + port + "/boot.img";
  // The entry includes the port, as with curl, so it can only be built once nginx has one. It also
  // keeps the name from being looked up, hence the "host table" source below.
  const std::vector<std::string> args = {"--cacert", site.ca_file, "--resolve", "other.test:" + port + ":127.0.0.1",
                                         url};
  const JsonRun run = CheckJson(args);
  EXPECT_EQ(run.command.exit_code, 60);
  const JsonValue &u = run.Url(0);
  EXPECT_EQ(Text(u, "name.source"), "host table");
  EXPECT_EQ(Text(u, "tls.certificate.verdict"), "trusted");
  EXPECT_EQ(Text(u, "tls.host_name.verdict"), "mismatch");
  EXPECT_EQ(Text(u, "tls.host_name.name"), "other.test");
  const std::string advice =
      "CN=boot.test,O=Tessaro test origin does not name other.test: reissue it with other.test in its "
      "subjectAltName, or boot from a name it carries";
  EXPECT_EQ(Text(u, "verdict.message"), advice);
  const CommandResult text = CheckText(args);
  EXPECT_NE(text.out.find("\n  verdict  fail at tls: " + advice + "\n"), std::string::npos) << text.out;

  // --no-verify-host is the platform forgiving it: the verdict says so and passes.
  std::vector<std::string> forgiven = args;
  forgiven.insert(forgiven.begin(), "--no-verify-host");
  const JsonRun ok = CheckJson(forgiven);
  EXPECT_EQ(ok.command.exit_code, 0) << ok.command.out;
  EXPECT_EQ(Text(ok.Url(0), "tls.host_name.verdict"), "not verified");
}

// ---- the test origin ----

class FetchCheckOrigin : public ::testing::Test {
 protected:
  // Called by each test rather than from SetUp, so that a test can set the options first. Until
  // then `origin_` is null and `ca_file_` empty, so it must come before any use of either.
  void Start(tessaro::origin::OriginOptions options = {}) {
    origin_ = std::make_unique<tessaro::origin::OriginServer>(options);
    origin_->Start();
    ca_file_ = scratch_.Write("ca.pem", origin_->pki().ca_certificate_pem);
  }
  ScratchDir scratch_;
  std::unique_ptr<tessaro::origin::OriginServer> origin_;
  std::string ca_file_;
};

TEST_F(FetchCheckOrigin, ABodyThatRunsToTheCloseIsReportedAsSuch) {
  Start();
  const JsonRun run = CheckJson({"--cacert", ca_file_, origin_->Url("/bytes/5000?seed=2&framing=close")});
  const JsonValue &url = run.Url(0);
  EXPECT_EQ(Text(url, "http.framing"), "to the close");
  // The member has to be present and null. Member() records a failure if it is absent, so leaving
  // it out of the report does not count as saying there was no length.
  EXPECT_EQ(Member(url, "http.content_length").type, JsonValue::Type::kNull);
  // The body arrives whole, ended by close_notify; but the connection goes
  // with it, so the next file needs a handshake of its own.
  EXPECT_EQ(Text(url, "body.result"), "ok");
  EXPECT_EQ(Number(url, "body.bytes"), 5000);
  EXPECT_EQ(Text(url, "body.sha256"), tessaro::origin::ContentSha256(5000, 2));
  EXPECT_FALSE(Member(url, "http.keeps_connection").boolean);
  EXPECT_EQ(Text(url, "verdict.stage"), "http");
  EXPECT_EQ(Text(url, "verdict.message"),
            "send Content-Length or chunked coding: a body that runs to the close ends the connection, so each file "
            "costs a handshake");
  EXPECT_EQ(run.command.exit_code, 56);

  // A body to the close that a reset cuts short is never taken for whole.
  const JsonRun cut = CheckJson({"--cacert", ca_file_, origin_->Url("/bytes/100000?framing=close&reset=3000")});
  EXPECT_EQ(Text(cut.Url(0), "body.result"), "fail");
  // The exit code is 56 both here and for the whole body above; the stage, body against http, is
  // what separates a truncated file from a costly connection.
  EXPECT_EQ(Text(cut.Url(0), "verdict.stage"), "body");
  EXPECT_EQ(cut.command.exit_code, 56);
}

TEST_F(FetchCheckOrigin, OfTheListedSuitesTheOneTheServerTakesIsFound) {
  tessaro::origin::OriginOptions options;
  // Holding the server to TLS 1.2 rules out the last listed suite, TLS_AES_128_GCM_SHA256, which
  // exists only in TLS 1.3. The first is ruled out because the server's own list names just the
  // AES-128 one.
  options.tls_version = tessaro::origin::TlsVersion::kTls12;
  options.ciphers = "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256";
  Start(options);
  // The suite the server takes sits in the middle, so a check that simply reported the first or
  // the last entry would fail.
  const std::vector<std::string> listed = {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
                                           "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256"};
  const JsonRun run = CheckJson({"--cacert", ca_file_, "--ciphers", listed[0] + ":" + listed[1] + ":" + listed[2],
                                 origin_->Url("/bytes/100")});
  EXPECT_EQ(run.command.exit_code, 0) << run.command.out;
  const JsonValue &url = run.Url(0);
  EXPECT_EQ(Text(url, "tls.suite"), listed[1]);
  const std::vector<JsonValue> &ciphers = Items(url, "tls.ciphers");
  ASSERT_EQ(ciphers.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(Text(ciphers[i], "suite"), listed[i]);
    const JsonValue *accepted = ciphers[i].Find("accepted");
    ASSERT_NE(accepted, nullptr) << listed[i];
    EXPECT_EQ(accepted->boolean, i == 1) << listed[i];
  }

  // Without that suite the platform cannot talk to this server at all.
  const std::vector<std::string> refused = {"--cacert", ca_file_, "--ciphers", listed[0] + ":" + listed[2],
                                            origin_->Url("/bytes/100")};
  const JsonRun none = CheckJson(refused);
  EXPECT_EQ(none.command.exit_code, 35);
  EXPECT_EQ(Text(none.Url(0), "verdict.message"), "no suite of HttpTlsCipherList is accepted by the server");
  const CommandResult text = CheckText(refused);
  EXPECT_NE(text.out.find("\n  verdict  fail at tls: no suite of HttpTlsCipherList is accepted by the server\n"),
            std::string::npos)
      << text.out;
}

TEST_F(FetchCheckOrigin, CheckHeadSendsOnlyHeadRequests) {
  Start();
  const JsonRun run = CheckJson({"--check-head", "--cacert", ca_file_, origin_->Url("/bytes/64M")});
  EXPECT_EQ(run.command.exit_code, 0) << run.command.out;
  const JsonValue &url = run.Url(0);
  EXPECT_EQ(Text(url, "http.method"), "HEAD");
  EXPECT_TRUE(Member(url, "body.head_only").boolean);
  // The origin reads 64M as 64 * 1024 * 1024 = 67108864 bytes. The length comes from the header
  // alone, since a HEAD response has no body.
  EXPECT_EQ(Number(url, "http.content_length"), 64.0 * 1024 * 1024);
  const std::vector<tessaro::origin::RecordedRequest> requests = origin_->Requests();
  // Without this, the loop below would pass on an empty list. The methods are taken from what the
  // server recorded, not from what the report claims.
  ASSERT_FALSE(requests.empty());
  for (const auto &request : requests) EXPECT_EQ(request.method, "HEAD");
}

TEST_F(FetchCheckOrigin, WithLocationEveryHopIsCheckedTheSameWay) {
  Start();
  const std::string first = origin_->Url("/chain/2?seed=1");
  const JsonRun run = CheckJson({"-L", "--cacert", ca_file_, first});
  EXPECT_EQ(run.command.exit_code, 0) << run.command.out;
  const JsonValue &url = run.Url(0);
  EXPECT_EQ(Text(url, "url"), first);
  EXPECT_EQ(Number(url, "http.status"), 302);
  EXPECT_EQ(Text(url, "http.location"), origin_->Url("/chain/1?seed=1"));
  // The URL given is reported at the top level with its own 302, and this array holds what
  // followed: /chain/2 leads to /chain/1 and then /chain/0, so two entries, the last of them a
  // 200.
  const std::vector<JsonValue> &hops = Items(url, "redirects");
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(Text(hops[0], "url"), origin_->Url("/chain/1?seed=1"));
  EXPECT_EQ(Text(hops[1], "url"), origin_->Url("/chain/0?seed=1"));
  for (const JsonValue &hop : hops) {
    for (const char *stage : {"name", "connect", "tls", "http", "body"}) {
      EXPECT_EQ(Text(hop, std::string(stage) + ".result"), "ok") << stage;
    }
    EXPECT_EQ(Text(hop, "tls.certificate.verdict"), "trusted");
  }
  EXPECT_EQ(Number(hops[1], "http.status"), 200);
  EXPECT_EQ(Number(hops[1], "body.bytes"), 10);  // "chain end\n"

  // Without -L the firmware's caller gets the redirect, not the file.
  const CommandResult text = CheckText({"--cacert", ca_file_, first});
  EXPECT_EQ(text.exit_code, 22);
  EXPECT_NE(text.out.find("\n  verdict  fail at http: the server redirects to " + origin_->Url("/chain/1?seed=1") +
                          ": boot from that URL, or check it with -L\n"),
            std::string::npos)
      << text.out;

  // A redirect off HTTPS is where the check stops, and -L within --max-redirs.
  const JsonRun plain = CheckJson({"-L", "--cacert", ca_file_, origin_->Url("/redirect/302?to=http://127.0.0.1/x")});
  EXPECT_EQ(plain.command.exit_code, 1);
  EXPECT_EQ(Text(plain.Url(0), "verdict.stage"), "url");
  // The fault lies in the target of the first redirect, not in the URL given, hence hop 1.
  EXPECT_EQ(Number(plain.Url(0), "verdict.hop"), 1);
  // With a limit of one, /chain/1 is still followed and reported, but its own redirect to /chain/0
  // goes over the limit. That leaves one entry in the array.
  const JsonRun limited = CheckJson({"-L", "--max-redirs", "1", "--cacert", ca_file_, first});
  EXPECT_EQ(limited.command.exit_code, 47);
  EXPECT_EQ(Items(limited.Url(0), "redirects").size(), 1u);
}

TEST_F(FetchCheckOrigin, AServerThatNeverAnswersFailsTheHttpStage) {
  Start();
  // The one second keeps the test short and also appears in the message expected below ("within 1
  // s"), so the two change together.
  const JsonRun run = CheckJson({"--timeout", "1", "--cacert", ca_file_, origin_->Url("/stall")});
  EXPECT_EQ(run.command.exit_code, 28);
  const JsonValue &url = run.Url(0);
  EXPECT_EQ(Text(url, "tls.result"), "ok");
  EXPECT_EQ(Text(url, "http.result"), "fail");
  // Nothing arrived, so nothing is said of a status or a framing.
  EXPECT_EQ(Member(url, "http.status").type, JsonValue::Type::kNull);
  EXPECT_EQ(Member(url, "http.framing").type, JsonValue::Type::kNull);
  EXPECT_EQ(Text(url, "verdict.message"),
            "the server sent no response header within 1 s: check what keeps it (a proxy, a slow back end)");
}

TEST_F(FetchCheckOrigin, AnIpv6LiteralIsCheckedOverIpv6) {
  tessaro::origin::OriginOptions options;
  options.address = "::1";
  Start(options);
  const JsonRun run = CheckJson({"--cacert", ca_file_, origin_->Url("/bytes/2000?seed=4")});
  EXPECT_EQ(run.command.exit_code, 0) << run.command.out;
  const JsonValue &url = run.Url(0);
  EXPECT_EQ(Number(url, "name.ip_version"), 6);
  EXPECT_EQ(Text(url, "name.source"), "address literal");
  // The URL needs brackets around an IPv6 literal; the report gives the bare address, here and as
  // the host name.
  EXPECT_EQ(Text(url, "connect.address"), "::1");
  EXPECT_EQ(Text(url, "tls.host_name.name"), "::1");
  EXPECT_EQ(Text(url, "body.sha256"), tessaro::origin::ContentSha256(2000, 4));
  // -4 makes the literal one the instance cannot reach.
  const JsonRun pinned = CheckJson({"-4", "--cacert", ca_file_, origin_->Url("/bytes/1")});
  EXPECT_EQ(pinned.command.exit_code, 3);
  EXPECT_EQ(Text(pinned.Url(0), "verdict.stage"), "url");
}

TEST(FetchCheckHandshake, AServerThatHangsUpOnTheClientHelloFailsTheTlsStage) {
  // Two connections: the check's own connect, then the driver's, whose
  // ClientHello is read and answered with a close.
  tessaro::testing::LoopbackServer server(
      false,
      [](int fd) {
        char hello[5];
        (void)::recv(fd, hello, sizeof hello, 0);
      },
      2);
  // No certificate is ever sent here, so there is no CA to name; -k leaves the handshake itself as
  // the thing that can fail.
  const JsonRun run = CheckJson({"-k", "https://127.0.0.1:" + std::to_string(server.Port()) + "/boot.img"});
  const JsonValue &url = run.Url(0);
  EXPECT_EQ(Text(url, "connect.result"), "ok");
  EXPECT_EQ(Text(url, "tls.result"), "fail");
  EXPECT_EQ(Text(url, "verdict.stage"), "tls");
  EXPECT_EQ(Text(url, "verdict.message"),
            "the server closed the connection during the TLS handshake: give it TLS 1.2 or 1.3 and a suite the "
            "driver offers");
  EXPECT_EQ(run.command.exit_code, 35);
  EXPECT_EQ(Number(url, "verdict.exit_code"), 35);
}

TEST_F(FetchCheckOrigin, TheDriverImageGivenIsTheOneChecked) {
  const std::string image = tessaro::host::TessaroDriverImagePath();
  // Checked before Start(), so a build without images skips the test without starting a server.
  if (image.empty()) GTEST_SKIP() << "this build made no EFI images (needs clang and lld-link)";
  Start();
  const JsonRun run = CheckJson({"--driver", image, "--cacert", ca_file_, origin_->Url("/bytes/3000?seed=9")});
  EXPECT_EQ(run.command.exit_code, 0) << run.command.out << run.command.err;
  EXPECT_EQ(Text(run.document, "driver"), image);
  EXPECT_FALSE(Member(run.document, "secure_boot").boolean);
  EXPECT_EQ(Text(run.Url(0), "body.sha256"), tessaro::origin::ContentSha256(3000, 9));
  const CommandResult text = CheckText({"--driver", image, "--cacert", ca_file_, origin_->Url("/bytes/1")});
  // rfind from position 0 can match only at the very start, so this holds the driver line and the
  // blank line after it to the top of the output.
  EXPECT_EQ(text.out.rfind("driver   " + image + "\n\n", 0), 0u) << text.out;

  // An image the platform refuses (unsigned, with Secure Boot on) answers no
  // URL: the run ends as a fetch ends, with the reason.
  const std::string db = scratch_.Write("db.pem", origin_->pki().ca_certificate_pem);
  const CommandResult refused =
      CheckText({"--driver", image, "--secure-boot-db", db, "--cacert", ca_file_, origin_->Url("/bytes/1")});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("LoadImage of the driver " + image + ": EFI_SECURITY_VIOLATION"), std::string::npos)
      << refused.err;
}

// ---- names ----

TEST_F(FetchCheckOrigin, ANameTheDnsServerDoesNotKnowFailsTheNameStage) {
  tessaro::origin::OriginOptions options;
  // The certificate has to name boot.test for the first URL to pass. missing.test uses the same
  // port but should fail before any connection is made.
  options.host_names = {"boot.test"};
  Start(options);
  tessaro::testing::Dnsmasq dns({{"boot.test", "127.0.0.1"}}, "test");
  // Stops here if dnsmasq did not start; otherwise every name would fail and the missing one would
  // appear to pass its checks for the wrong reason.
  ASSERT_TRUE(dns.Running());
  const std::string server = "127.0.0.1:" + std::to_string(dns.Port());
  // The same dnsmasq for IPv6, which a name with no IPv4 address is tried
  // over next: no look-up leaves loopback for the host's resolver.
  const std::string server6 = "[::1]:" + std::to_string(dns.Port());
  const std::string port = std::to_string(origin_->port());
  const JsonRun run = CheckJson({"--cacert", ca_file_, "--dns-server", server, "--dns-server", server6,
                                 "https://boot.test:" + port + "/bytes/1", "https://missing.test:" + port + "/bytes/1"});
  // One URL passes and one fails, and the run ends with the failing one's code, the same 6 as in
  // its verdict.exit_code.
  EXPECT_EQ(run.command.exit_code, 6);
  const JsonValue &known = run.Url(0);
  EXPECT_EQ(Text(known, "verdict.result"), "ok");
  EXPECT_EQ(Text(known, "name.source"), "DNS server");
  // Two servers were given but one is listed: boot.test got its answer over IPv4, so the IPv6 one
  // was not needed. The size is asserted because the next line indexes the array.
  ASSERT_EQ(Member(known, "name.servers").items.size(), 1u);
  EXPECT_EQ(Member(known, "name.servers").items[0].text, server);
  ASSERT_EQ(Member(known, "name.addresses").items.size(), 1u);
  EXPECT_EQ(Member(known, "name.addresses").items[0].text, "127.0.0.1");
  const JsonValue &missing = run.Url(1);
  EXPECT_EQ(Text(missing, "name.result"), "fail");
  EXPECT_EQ(Text(missing, "connect.result"), "skipped");
  EXPECT_EQ(Text(missing, "verdict.stage"), "name");
  EXPECT_EQ(Number(missing, "verdict.exit_code"), 6);
  EXPECT_EQ(Text(missing, "verdict.message"),
            "missing.test has no IPv4 address: add an A record for it to the platform's DNS server, or pin it with "
            "--resolve");
}

}  // namespace
