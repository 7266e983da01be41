// tessaro-fetch's command line: options, their errors, and the method and
// header fields of the requests they make.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "options.h"
#include "request_plan.h"

namespace {

using tessaro::fetch::FetchOptions;
using tessaro::fetch::IpVersion;
using tessaro::fetch::ParseOptions;

// Pairs a command line with a predicate on the parsed result, so each row checks just the fields
// it is about and a new option doesn't disturb the other rows.
struct AcceptedCase {
  const char *name;
  // The arguments without the program name: the first element is already an option or a URL.
  std::vector<std::string> args;
  // std::function gives the rows' lambdas, each of its own type, one member type. It passes a
  // const reference, so the lambdas' `auto &o` deduces const and a predicate can only read the
  // options.
  std::function<bool(const FetchOptions &)> holds;
};

// Covers spellings that must mean the same (`-oFILE`, `--output=two`, `-o one`), flags grouped
// behind one dash, and defaults. In `-sXPUT` the group ends at the first letter that takes a
// value: `s` is a flag, and X takes the rest, `PUT`, as the method.
TEST(FetchOptions, AcceptedCommandLines) {
  const AcceptedCase cases[] = {
      {"plain URL", {"https://a/x"}, [](auto &o) { return o.urls == std::vector<std::string>{"https://a/x"}; }},
      {"outputs in order",
       {"-o", "one", "https://a/1", "--output=two", "https://a/2"},
       [](auto &o) { return o.outputs == std::vector<std::string>{"one", "two"} && o.urls.size() == 2; }},
      {"attached short value", {"-oFILE", "https://a/"}, [](auto &o) { return o.outputs[0] == "FILE"; }},
      {"combined flags", {"-sfkiv", "https://a/"},
       [](auto &o) { return o.silent && o.fail && o.insecure && o.include_headers && o.verbose; }},
      {"flags then a value in one group", {"-sXPUT", "https://a/"}, [](auto &o) { return o.silent && o.method == "PUT"; }},
      {"head", {"-I", "https://a/"}, [](auto &o) { return o.head; }},
      {"fail-early", {"--fail-early", "https://a/"}, [](auto &o) { return o.fail_early && !o.fail; }},
      {"no fail-early by default", {"https://a/", "https://b/"}, [](auto &o) { return !o.fail_early; }},
      {"location, default limit", {"-L", "https://a/"}, [](auto &o) { return o.location && o.max_redirs == 50; }},
      {"not following by default", {"https://a/"}, [](auto &o) { return !o.location; }},
      {"location among flags, a limit", {"-sLf", "--max-redirs", "3", "https://a/"},
       [](auto &o) { return o.location && o.silent && o.fail && o.max_redirs == 3; }},
      {"no limit", {"--location", "--max-redirs=-1", "https://a/"},
       [](auto &o) { return o.location && o.max_redirs == -1; }},
      {"a limit of none", {"-L", "--max-redirs", "0", "https://a/"}, [](auto &o) { return o.max_redirs == 0; }},
      {"headers in order", {"-H", "A: 1", "--header", "B:2", "https://a/"},
       [](auto &o) { return o.headers == std::vector<std::string>{"A: 1", "B:2"}; }},
      {"data joined with &", {"-d", "a=1", "-d", "b=2", "https://a/"}, [](auto &o) { return *o.data == "a=1&b=2"; }},
      {"timeout", {"--timeout", "5", "https://a/"}, [](auto &o) { return o.timeout_seconds == 5; }},
      {"default timeout", {"https://a/"}, [](auto &o) { return o.timeout_seconds == 30; }},
      {"ciphers split on : and ,",
       {"--ciphers", "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384,TLS_CHACHA20_POLY1305_SHA256", "https://a/"},
       [](auto &o) { return o.ciphers.size() == 3 && o.ciphers[2] == "TLS_CHACHA20_POLY1305_SHA256"; }},
      {"ip versions", {"-6", "https://a/"}, [](auto &o) { return o.ip_version == IpVersion::kIpv6; }},
      {"ip version default", {"https://a/"}, [](auto &o) { return o.ip_version == IpVersion::kAuto; }},
      {"resolve IPv4", {"--resolve", "boot.example:443:192.0.2.7", "https://boot.example/"},
       [](auto &o) {
         return o.resolve.size() == 1 && o.resolve[0].host == "boot.example" && o.resolve[0].port == 443 &&
                o.resolve[0].addresses == std::vector<std::string>{"192.0.2.7"};
       }},
      {"resolve IPv6 and several", {"--resolve", "h:8443:[2001:db8::1],192.0.2.1", "https://h:8443/"},
       [](auto &o) { return o.resolve[0].addresses == std::vector<std::string>{"2001:db8::1", "192.0.2.1"}; }},
      {"dns servers with ports", {"--dns-server", "127.0.0.1:5353", "--dns-server", "[::1]:5300,192.0.2.53", "https://a/"},
       [](auto &o) {
         // Repeated options and comma lists append to one list in order: the first option gives
         // entry 0, the second gives entries 1 and 2. The brackets of `[::1]:5300` are stripped
         // from the address, and an address given without a port is stored with port 0.
         return o.dns_servers.size() == 3 && o.dns_servers[0].port == 5353 && !o.dns_servers[0].ipv6 &&
                o.dns_servers[1].ipv6 && o.dns_servers[1].address == "::1" && o.dns_servers[1].port == 5300 &&
                o.dns_servers[2].port == 0;
       }},
      {"bare IPv6 dns server", {"--dns-server", "::1", "https://a/"},
       [](auto &o) { return o.dns_servers[0].ipv6 && o.dns_servers[0].port == 0; }},
      {"tls files", {"--cacert", "a.pem", "--cacert", "b.der", "--ca-siglist", "db.esl", "--keylog", "k", "https://a/"},
       [](auto &o) { return o.cacert_files.size() == 2 && o.siglist_files[0] == "db.esl" && o.keylog == "k"; }},
      {"double dash", {"--", "-not-an-option"}, [](auto &o) { return o.urls[0] == "-not-an-option"; }},
      {"demo", {"--demo"}, [](auto &o) { return o.demo; }},
      // Everything after the boot URL is the application's, options too.
      {"boot with load options", {"-s", "--boot", "https://a/x.efi", "-v", "https://a/m", "--", "quiet"},
       [](auto &o) {
         // The position relative to `--boot` decides who owns an option. `-s` comes before it and
         // sets silent; `-v` comes after the URL, so verbose stays false and the text lands in
         // boot_arguments. The later URL doesn't reach urls, and `--` is passed on rather than
         // consumed.
         return o.silent && !o.verbose && o.boot_url == "https://a/x.efi" && o.urls.empty() &&
                o.boot_arguments == std::vector<std::string>{"-v", "https://a/m", "--", "quiet"};
       }},
      {"boot without load options", {"--boot=https://a/x.efi"},
       [](auto &o) { return o.boot_url == "https://a/x.efi" && o.boot_arguments.empty(); }},
      {"driver and secure boot databases",
       {"--driver", "signed.efi", "--secure-boot-db", "db.esl", "--secure-boot-db", "ca.pem", "--secure-boot-dbx",
        "dbx.esl", "https://a/"},
       [](auto &o) {
         // Each `--secure-boot-db` adds to its list in command-line order, and the dbx files go to
         // a list of their own. The driver is a single name, not a list.
         return o.driver_file == "signed.efi" &&
                o.secure_boot_db_files == std::vector<std::string>{"db.esl", "ca.pem"} &&
                o.secure_boot_dbx_files == std::vector<std::string>{"dbx.esl"};
       }},
      {"help needs no URL", {"-h"}, [](auto &o) { return o.help; }},
  };
  for (const AcceptedCase &c : cases) {
    auto parsed = ParseOptions(c.args);
    // ASSERT ends the whole test at the first refused row, since its options would mean nothing to
    // the predicate. The message is streamed only when the assertion fails, which is just when
    // error holds a value to dereference.
    ASSERT_FALSE(parsed.error.has_value()) << c.name << ": " << parsed.error->message;
    // EXPECT lets the later rows run. A predicate reports only true or false, so the row's name is
    // what identifies the failure.
    EXPECT_TRUE(c.holds(parsed.options)) << c.name;
  }
}

// Each row must fail with the right exit code and a message that names its problem. Code 2 marks a
// command line that is wrong in itself; 26 marks a well-formed one whose body file cannot be read.
// Some rows sit just past an accepted value: `--max-redirs -1` parses in the table above, -2 does
// not.
TEST(FetchOptions, RefusedCommandLines) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    // A fragment the message must contain, not the full text, so the wording around it may change.
    // It also labels the row, which has no name of its own.
    const char *mentions;
  } cases[] = {
      {{}, 2, "no URL"},
      {{"--frobnicate", "https://a/"}, 2, "--frobnicate"},
      {{"-Z", "https://a/"}, 2, "-Z"},
      {{"https://a/", "-o"}, 2, "needs a value"},
      {{"-o", "a", "-o", "b", "https://a/"}, 2, "more -o"},
      {{"-H", "NoColon", "https://a/"}, 2, "Name: value"},
      {{"--timeout", "0", "https://a/"}, 2, "seconds"},
      {{"--timeout", "1.5", "https://a/"}, 2, "seconds"},
      {{"--resolve", "host:443", "https://a/"}, 2, "HOST:PORT:ADDR"},
      {{"--resolve", "host:99999:192.0.2.1", "https://a/"}, 2, "HOST:PORT:ADDR"},
      {{"--resolve", "host:443:not-an-address", "https://a/"}, 2, "HOST:PORT:ADDR"},
      {{"--dns-server", "dns.example", "https://a/"}, 2, "ADDR"},
      {{"--dns-server", "127.0.0.1:0", "https://a/"}, 2, "ADDR"},
      {{"--insecure=yes", "https://a/"}, 2, "takes no value"},
      {{"--demo", "https://a/"}, 2, "--demo"},
      {{"--boot"}, 2, "--boot needs a URL"},
      {{"https://a/", "--boot", "https://a/x.efi"}, 2, "--boot takes one URL"},
      {{"--driver", "", "https://a/"}, 2, "empty file name"},
      {{"-I", "-d", "x", "https://a/"}, 2, "-I and -d"},
      {{"-d", "@/nonexistent/tessaro/body", "https://a/"}, 26, "cannot read"},
      {{"--max-redirs", "-2", "https://a/"}, 2, "whole number"},
      {{"--max-redirs", "many", "https://a/"}, 2, "whole number"},
      {{"https://a/", "--max-redirs"}, 2, "needs a value"},
      {{"-L", "--pipeline", "https://a/"}, 2, "--pipeline and -L"},
      // Requests are framed by Content-Length; a coding the user asks for
      // would make the body lie about its length.
      {{"-H", "Transfer-Encoding: chunked", "https://a/"}, 2, "Transfer-Encoding is refused"},
      {{"-H", "transfer-encoding:gzip", "https://a/"}, 2, "Transfer-Encoding is refused"},
      {{"-H", " TRANSFER-ENCODING : chunked", "https://a/"}, 2, "Transfer-Encoding is refused"},
      {{"--json", "https://a/"}, 2, "--check"},
      {{"--check-head", "https://a/"}, 2, "--check"},
      {{"--check", "-o", "f", "https://a/"}, 2, "no -o or -d"},
      {{"--check", "-d", "x", "https://a/"}, 2, "no -o or -d"},
  };
  for (const auto &c : cases) {
    auto parsed = ParseOptions(c.args);
    // Must be ASSERT: the next two checks dereference error.
    ASSERT_TRUE(parsed.error.has_value()) << c.mentions;
    EXPECT_EQ(parsed.error->exit_code, c.exit_code) << c.mentions;
    // find returns npos when the fragment is absent. The whole message is printed then, to show
    // what was said instead.
    EXPECT_NE(parsed.error->message.find(c.mentions), std::string::npos) << parsed.error->message;
  }
}

// Runs the same file through each data option to pin down which ones read `@FILE`, which drop line
// ends, and how several pieces are joined.
TEST(FetchOptions, DataOptionsAsCurlReadsThem) {
  // The process id keeps test processes running at the same time from writing over each other's
  // file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("fetch_options_" + std::to_string(getpid()));
  // The length is given because the literal holds a NUL, where the plain constructor would stop.
  // It has 27 bytes: 8 + CR LF + 8 + LF + NUL + 6 + CR. Without the two CRs and two LFs 23 remain,
  // the length in the `-d` rows; the NUL stays.
  const std::string bytes("line one\r\nline two\n\0binary\r", 27);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ParseOptions reads it. Binary mode keeps the line ends as written.
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string at_file = "@" + file.string();
  const struct {
    const char *name;
    std::vector<std::string> args;
    // A std::string, not a C string, so that the bytes after the NUL count in the comparison.
    std::string body;
  } cases[] = {
      {"-d @FILE leaves CR and LF out", {"-d", at_file}, std::string("line oneline two\0binary", 23)},
      {"--data same as -d", {"--data", at_file}, std::string("line oneline two\0binary", 23)},
      {"--data-ascii same as -d", {"--data-ascii", at_file}, std::string("line oneline two\0binary", 23)},
      {"--data-binary @FILE keeps every byte", {"--data-binary", at_file}, bytes},
      {"--data-binary=@FILE", {"--data-binary=" + at_file}, bytes},
      {"--data-raw takes @ as a byte", {"--data-raw", at_file}, at_file},
      {"-d DATA is sent as given", {"-d", "a\nb"}, "a\nb"},
      {"--data-binary DATA as given", {"--data-binary", "a\r\nb"}, "a\r\nb"},
      {"mixed, joined with &", {"-d", "a=1", "--data-binary", "b=\n", "--data-raw", "@c"}, "a=1&b=\n&@c"},
  };
  for (const auto &c : cases) {
    // The rows are const, so the arguments are copied before the URL is added; without a URL
    // ParseOptions would refuse the line.
    std::vector<std::string> args = c.args;
    args.push_back("https://a/");
    auto parsed = ParseOptions(args);
    ASSERT_FALSE(parsed.error.has_value()) << c.name << ": " << parsed.error->message;
    EXPECT_EQ(*parsed.options.data, c.body) << c.name;
    // Data alone selects POST, whichever option supplied it.
    EXPECT_EQ(tessaro::fetch::ChooseMethod(parsed.options), "POST") << c.name;
  }
  // `--data-binary` reports an unreadable file with the same code as `-d` does in the refused
  // table.
  auto missing = ParseOptions({"--data-binary", "@/nonexistent/tessaro/body", "https://a/"});
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.error->exit_code, 26);
  // Removed only after the loop, because each `@` row opens the file again while parsing.
  std::filesystem::remove(file);
}

// An explicit `-X` wins over the POST that `-d` implies; with neither, `-I` gives HEAD and a bare
// URL gives GET.
TEST(FetchRequestPlan, MethodFollowsTheOptions) {
  const struct {
    std::vector<std::string> args;
    const char *method;
  } cases[] = {
      {{"https://a/"}, "GET"},
      {{"-I", "https://a/"}, "HEAD"},
      {{"-d", "x", "https://a/"}, "POST"},
      {{"-d", "x", "-X", "PUT", "https://a/"}, "PUT"},
      {{"-X", "DELETE", "https://a/"}, "DELETE"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tessaro::fetch::ChooseMethod(ParseOptions(c.args).options), c.method);
  }
  EXPECT_EQ(tessaro::fetch::MethodByName("PATCH"), HttpMethodPatch);
  EXPECT_EQ(tessaro::fetch::MethodByName("TRACE"), HttpMethodTrace);
  // Method names match by exact case, so `get` finds nothing, just like the unknown `BREW`.
  EXPECT_FALSE(tessaro::fetch::MethodByName("get").has_value());
  EXPECT_FALSE(tessaro::fetch::MethodByName("BREW").has_value());
}

// A `-H` field matches a default whatever its case. `accept: text/plain` replaces the value but
// keeps the default's place and its spelling `Accept`; `User-Agent:` with no value removes the
// default; a new name goes at the end with the spaces around its value trimmed.
TEST(FetchRequestPlan, HeaderFieldsAreCurlsDefaultsThenTheCommandLines) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // Built from the version constant, so a new version needs no change here.
  const std::string agent = std::string("tessaro-fetch/") + tessaro::fetch::kFetchVersion;
  const struct {
    std::vector<std::string> args;
    // Compared as a vector of pairs, so the order of the fields is checked as well as their text.
    Fields expected;
  } cases[] = {
      {{"https://h/"}, {{"Host", "h:8443"}, {"User-Agent", agent}, {"Accept", "*/*"}}},
      {{"-d", "abc", "https://h/"},
       {{"Host", "h:8443"},
        {"User-Agent", agent},
        {"Accept", "*/*"},
        {"Content-Length", "3"},
        {"Content-Type", "application/x-www-form-urlencoded"}}},
      {{"-H", "accept: text/plain", "-H", "User-Agent:", "-H", "X-Boot:  pxe ", "https://h/"},
       {{"Host", "h:8443"}, {"Accept", "text/plain"}, {"X-Boot", "pxe"}}},
  };
  for (const auto &c : cases) {
    // Host comes from the second argument, not from the URL in the options: the URLs say `h`, the
    // expected field `h:8443`.
    EXPECT_EQ(tessaro::fetch::RequestFields(ParseOptions(c.args).options, "h:8443"), c.expected);
  }
  // A redirect that drops the body drops its fields with it.
  EXPECT_EQ(tessaro::fetch::RequestFields(ParseOptions({"-d", "abc", "https://h/"}).options, "h", false),
            (Fields{{"Host", "h"}, {"User-Agent", agent}, {"Accept", "*/*"}}));
}

}  // namespace
