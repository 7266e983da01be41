// tessaro-fetch, the command, against a real nginx on loopback: bodies
// byte-identical to curl's for the same URLs over TLS 1.2 and TLS 1.3, static
// and chunked; a signature list made by efitools; the failures a boot-server
// engineer meets first (untrusted CA, wrong host name, error statuses).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/testing/cert_maker.h"
#include "host/testing/origin_server.h"
#include "support/command_runner.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using tessaro::testing::CommandResult;
using tessaro::testing::ReadFileBytes;
using tessaro::testing::RunCommand;
using tessaro::testing::ScratchDir;

// Runs the fetch command and curl as child processes and judges them by exit code, captured output
// and written files alone. StartSite prepares each server: it makes a fresh CA and server
// certificate, fills the document root from kFiles and leaves the CA as a PEM file for --cacert.
// It has to come first in a test, because the URLs are asked of the running server. The ScratchDir
// must live as long as the commands run, since the CA file and the downloads lie in it. kFiles
// decides both what is served and which sizes are expected.
const std::string kFetch = std::string(TESSARO_BINARY_DIR) + "/bin/tessaro-fetch";
const std::string kCurl = "/usr/bin/curl";

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// child process opens it by name.
void Spill(const fs::path &path, const std::string &content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string Describe(const CommandResult &r) {
  return "exit " + std::to_string(r.exit_code) + ", stderr: " + r.err;
}

// Owns the server: when the Site goes, so does the NginxServer. ca_file is only a path into the
// caller's ScratchDir, which must outlive its use.
struct Site {
  tessaro::origin::Pki pki;
  std::unique_ptr<tessaro::test::NginxServer> nginx;
  std::string ca_file;
};

// Files every site serves, static and (under /chunked/) chunked.
const struct {
  // Relative, without a leading slash, because the test puts "/" or "/chunked/" in front.
  const char *name;
  // Also serves as the seed of the content, so a body can be made again from its size alone:
  // grub.cfg is MakeContent(777, 777). boot.img has 3145728 + 123 = 3145851 bytes, so it does not
  // end on a round block boundary.
  std::uint64_t size;
} kFiles[] = {
    {"boot.img", (3u << 20) + 123},
    {"empty.bin", 0},
    {"grub/grub.cfg", 777},
};

// The names go into the server certificate. The default covers both ways of addressing loopback; a
// test of the host-name check passes a shorter list.
std::unique_ptr<Site> StartSite(const ScratchDir &scratch, bool tls12, bool tls13,
                                std::vector<std::string> names = {"127.0.0.1", "localhost"}) {
  auto site = std::make_unique<Site>();
  site->pki = tessaro::origin::MakePki(names);
  tessaro::test::NginxOptions options;
  options.tls12 = tls12;
  options.tls13 = tls13;
  options.certificate_chain_pem = site->pki.server_certificate_pem;
  options.private_key_pem = site->pki.server_private_key_pem;
  site->nginx = std::make_unique<tessaro::test::NginxServer>(options);
  for (const auto &file : kFiles) {
    site->nginx->WriteFile(file.name, tessaro::origin::MakeContent(file.size, file.size));
  }
  // Fixed text instead of generated bytes, so that the outcome table can search for it. The final
  // newline counts: the "include" case expects it after the body.
  site->nginx->WriteFile("index.html", "<html>boot server</html>\n");
  // Options and files are complete before the start, and the CA file is written before the Site is
  // returned, so a caller can run commands at once.
  site->nginx->Start();
  site->ca_file = (scratch / "ca.pem").string();
  Spill(site->ca_file, site->pki.ca_certificate_pem);
  return site;
}

// Both instances switch on exactly one version, so the session can only be the one named in
// negotiated, the text looked for in the verbose output.
struct TlsVariant {
  const char *name;
  bool tls12;
  bool tls13;
  const char *negotiated;
};

class FetchNginx : public ::testing::TestWithParam<TlsVariant> {};

TEST_P(FetchNginx, BodiesMatchCurlsStaticAndChunked) {
  ScratchDir scratch;
  auto site = StartSite(scratch, GetParam().tls12, GetParam().tls13);
  // One tessaro-fetch run for every URL (one child, one connection), one
  // curl run for the same URLs.
  std::vector<std::string> fetch = {kFetch, "-s", "-v", "--cacert", site->ca_file};
  std::vector<std::string> curl = {kCurl, "-s", "--cacert", site->ca_file};
  std::vector<std::string> names;
  for (const auto &file : kFiles) {
    // The prefix is a std::string because the list holds plain literals, and two of those could
    // not be joined with + below.
    for (const std::string prefix : {"/", "/chunked/"}) {
      // Outputs are numbered, not named after the URL, since "grub/grub.cfg" would need a
      // subdirectory. Numbers 0 and 1 are boot.img static and chunked, 2 and 3 empty.bin, 4 and 5
      // grub.cfg.
      const std::string name = std::to_string(names.size());
      names.push_back(name);
      const std::string url = site->nginx->Url(prefix + file.name);
      fetch.insert(fetch.end(), {"-o", (scratch / ("ours." + name)).string(), url});
      curl.insert(curl.end(), {"-o", (scratch / ("curl." + name)).string(), url});
    }
  }
  CommandResult ours = RunCommand(fetch);
  // Fatal, because after a failed run the output files may be absent and the comparisons below
  // would mean nothing.
  ASSERT_EQ(ours.exit_code, 0) << Describe(ours);
  CommandResult theirs = RunCommand(curl);
  ASSERT_EQ(theirs.exit_code, 0) << Describe(theirs);

  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string mine = ReadFileBytes(scratch / ("ours." + names[i]));
    const std::string reference = ReadFileBytes(scratch / ("curl." + names[i]));
    EXPECT_EQ(mine.size(), reference.size()) << "URL " << i;
    // Compared as a bool so that a mismatch does not print megabytes of binary; the size check
    // above gives the readable hint.
    EXPECT_TRUE(mine == reference) << "URL " << i;
    // Two URLs were added for each file, so i / 2 leads back to it: 4 and 5 both give kFiles[2],
    // 777 bytes. This also catches both commands writing the same wrong length.
    EXPECT_EQ(mine.size(), kFiles[i / 2].size) << "URL " << i;
  }
  EXPECT_NE(ours.err.find(std::string(": ") + GetParam().negotiated + ", "), std::string::npos) << ours.err;
  EXPECT_NE(ours.err.find("User Enrolled TLS CA Certificate is selected"), std::string::npos) << ours.err;
  // Equal bodies alone would not show that a chunked response was among them.
  EXPECT_NE(ours.err.find("Transfer-Encoding: chunked"), std::string::npos) << ours.err;
}

INSTANTIATE_TEST_SUITE_P(TlsVersions, FetchNginx,
                         ::testing::Values(TlsVariant{"tls12", true, false, "TLSv1.2"},
                                           TlsVariant{"tls13", false, true, "TLSv1.3"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FetchNginxEnrollment, SignatureListFromEfitoolsIsAccepted) {
  ScratchDir scratch;
  auto site = StartSite(scratch, true, true);
  const std::string esl = (scratch / "db.esl").string();
  CommandResult made = RunCommand({"/usr/bin/cert-to-efi-sig-list", "-g", "11111111-2222-3333-4444-555555555555",
                                   site->ca_file, esl});
  ASSERT_EQ(made.exit_code, 0) << Describe(made);

  const std::string url = site->nginx->Url("/grub/grub.cfg");
  CommandResult ours = RunCommand({kFetch, "-s", "--ca-siglist", esl, url});
  ASSERT_EQ(ours.exit_code, 0) << Describe(ours);
  // Without -o the body goes to standard output, so it can be compared directly.
  EXPECT_TRUE(ours.out == tessaro::origin::MakeContent(777, 777));

  // The list's bytes are the variable's content as they stand: a list of
  // another CA is no trust in this one.
  ScratchDir other;
  // Needed only for its CA. The URL below is still the first site's, whose certificate this CA did
  // not sign.
  auto stranger = StartSite(other, true, true);
  const std::string other_esl = (other / "db.esl").string();
  ASSERT_EQ(RunCommand({"/usr/bin/cert-to-efi-sig-list", stranger->ca_file, other_esl}).exit_code, 0);
  CommandResult refused = RunCommand({kFetch, "-s", "--ca-siglist", other_esl, url});
  // 60 is curl's code for a peer certificate that cannot be verified.
  EXPECT_EQ(refused.exit_code, 60) << Describe(refused);
}

TEST(FetchNginxOutcomes, ExitCodesAndOutput) {
  ScratchDir scratch;
  // The certificate names the address only, so the name "localhost" fails
  // the host-name check.
  auto site = StartSite(scratch, true, true, {"127.0.0.1"});
  const std::string port = std::to_string(site->nginx->port());
  const std::string by_name = "https://localhost:" + port + "/index.html";
  // Has the host:port:address form of curl's --resolve. It leads localhost to the address nginx
  // serves, so the connection succeeds and the outcome rests on the certificate's name.
  const std::string pin = "localhost:" + port + ":127.0.0.1";
  ScratchDir elsewhere;
  const std::string stranger_ca = (elsewhere / "stranger.pem").string();
  Spill(stranger_ca, tessaro::origin::MakePki({"127.0.0.1"}).ca_certificate_pem);

  // One row is one run against the same site. The expected numbers follow curl's exit codes, for
  // example 22 for an HTTP error under -f, 7 for a failed connection and 3 for a malformed URL.
  const struct {
    const char *name;
    std::vector<std::string> args;
    int exit_code;
    const char *in_output;  // on standard output for 0, else in the error line
  } cases[] = {
      {"a page", {"--cacert", site->ca_file, site->nginx->Url("/index.html")}, 0, "<html>boot server</html>"},
      {"404 is a complete response", {"--cacert", site->ca_file, site->nginx->Url("/missing")}, 0, "404"},
      {"404 with -f", {"-f", "--cacert", site->ca_file, site->nginx->Url("/missing")}, 22,
       "404 Not Found for https://127.0.0.1:"},
      {"HEAD", {"-I", "--cacert", site->ca_file, site->nginx->Url("/boot.img")}, 0, "HTTP/1.1 200 OK\r\n"},
      {"include", {"-i", "--cacert", site->ca_file, site->nginx->Url("/index.html")}, 0,
       "\r\n\r\n<html>boot server</html>\n"},
      {"another CA", {"--cacert", stranger_ca, site->nginx->Url("/index.html")}, 60,
       "unable to get local issuer certificate"},
      {"another CA, no peer check", {"-k", "--cacert", stranger_ca, site->nginx->Url("/index.html")}, 0,
       "<html>boot server</html>"},
      {"name not in the certificate", {"--cacert", site->ca_file, "--resolve", pin, by_name}, 60, "EFI_"},
      {"name not checked", {"--no-verify-host", "--cacert", site->ca_file, "--resolve", pin, by_name}, 0,
       "<html>boot server</html>"},
      {"nothing enrolled", {site->nginx->Url("/index.html")}, 77, "TlsCaCertificate"},
      {"plain http", {"--cacert", site->ca_file, "http://127.0.0.1:" + port + "/index.html"}, 1, "EFI_ACCESS_DENIED"},
      {"malformed", {"--cacert", site->ca_file, "https://127.0.0.1:" + port + "/a b"}, 3, "EFI_INVALID_PARAMETER"},
      {"nobody listening", {"--cacert", site->ca_file, "https://127.0.0.1:1/"}, 7, "EFI_CONNECTION_REFUSED"},
      {"TLS 1.2 suite by IANA name",
       {"-v", "--cacert", site->ca_file, "--ciphers", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
        site->nginx->Url("/index.html")},
       0, "<html>boot server</html>"},
      {"unknown suite", {"--ciphers", "TLS_NOT_A_SUITE", site->nginx->Url("/index.html")}, 59, "TLS_NOT_A_SUITE"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {kFetch, "-s"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandResult r = RunCommand(argv);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << Describe(r);
    // A 404 without -f exits with 0, so its text is sought in the page on standard output; with -f
    // it exits with 22 and is sought in the error line.
    const std::string &where = c.exit_code == 0 ? r.out : r.err;
    EXPECT_NE(where.find(c.in_output), std::string::npos) << c.name << ": " << where;
    if (c.exit_code != 0) {
      // rfind from position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(r.err.rfind("tessaro-fetch: ", 0), 0u) << c.name << ": " << r.err;
      // The first newline must be the last character, so there is exactly one line. On empty
      // output both sides would be npos and agree; the prefix check above fails in that case.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": one line, " << r.err;
    }
  }
  // The suite asked for is the suite negotiated (the server prefers 1.3,
  // so the list holds a 1.2 suite alone and the session is 1.2).
  CommandResult suite = RunCommand({kFetch, "-s", "-v", "--cacert", site->ca_file, "--ciphers",
                                    "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", site->nginx->Url("/index.html")});
  // The table looks only at the body of a successful run, so the negotiated suite needs this run
  // and its standard error.
  EXPECT_NE(suite.err.find("TLSv1.2, TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"), std::string::npos) << suite.err;
}

TEST(FetchNginxOutcomes, NotFoundBodyMatchesCurl) {
  ScratchDir scratch;
  auto site = StartSite(scratch, true, true);
  const std::string url = site->nginx->Url("/missing");
  CommandResult ours = RunCommand({kFetch, "-s", "--cacert", site->ca_file, url});
  CommandResult theirs = RunCommand({kCurl, "-s", "--cacert", site->ca_file, url});
  ASSERT_EQ(ours.exit_code, 0) << Describe(ours);
  ASSERT_EQ(theirs.exit_code, 0) << Describe(theirs);
  // Comparing with curl avoids fixing the wording of the server's error page here.
  EXPECT_EQ(ours.out, theirs.out);
}

}  // namespace
