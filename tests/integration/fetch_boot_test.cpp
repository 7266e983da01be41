// tessaro-fetch's network boot and image options as a user runs them:
// --boot downloads an EFI application from the test origin into memory,
// loads and starts it with the arguments after the URL (load options, exit
// data, what it leaves behind, exit codes); --driver loads a driver image
// a platform team is about to ship, and --secure-boot-db/dbx turn Secure
// Boot on, with images signed by sbsign for the run; and --demo ends with
// its network boot verified.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/driver_image.h"
#include "host/firmware.h"
#include "host/testing/origin_server.h"
#include "support/command_runner.h"
#include "support/pe_bytes.h"

namespace {

using tessaro::testing::CommandResult;
using tessaro::testing::RunCommand;

const std::string kFetch = std::string(TESSARO_BINARY_DIR) + "/bin/tessaro-fetch";

// Reads a whole file, NUL bytes included. A file that can't be opened gives an empty string, not
// an error, so a missing input shows up only later, where its bytes are used.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed before
// the function returns and a command started next sees all the bytes.
void WriteAll(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Runs a set-up command given by its full path and records a fatal failure with its output if it
// exits non-zero. ASSERT_EQ needs a function returning void and leaves only this one: the caller
// carries on with its next step.
void MustRun(const std::vector<std::string> &argv) {
  CommandResult r = RunCommand(argv);
  ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err << r.out;
}

// Keys and signed images are made once for the suite in a temporary directory, as they cost
// several external commands; each test then gets its own origin server and CA file. Tests must
// only read the shared files, since later tests use the same ones.
class FetchBootTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    driver_ = tessaro::host::TessaroDriverImagePath();
    probe_ = tessaro::host::TessaroApplicationImagePath("probe");
    netboot_ = tessaro::host::TessaroApplicationImagePath("netboot");
    // With no images built, dir_ stays empty: no tool is run, SetUp skips each test and
    // TearDownTestSuite has nothing to remove.
    if (driver_.empty()) return;
    // mkdtemp writes the directory's unique name over the X's, so this must be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/tessaro-fetch-boot-XXXXXX";
    dir_ = ::mkdtemp(name);
    MustRun({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("db.key"), "-out",
             Path("db.crt"), "-subj", "/CN=Tessaro platform test key", "-days", "1"});
    // The first pair is spelled out because the list's element type is deduced from it; the bare
    // braces after it can't supply one.
    for (const auto &[in, out] : {std::pair{driver_, std::string("driver.efi")}, {probe_, "probe.efi"}}) {
      MustRun({"/usr/bin/sbsign", "--key", Path("db.key"), "--cert", Path("db.crt"), "--output", Path(out), in});
    }
    // The signed driver with one byte of its code changed.
    std::string tampered = ReadAll(Path("driver.efi"));
    const std::size_t first_raw = tessaro::testing::FirstSectionRawOffset(tampered.data());
    // Flipping a single bit always changes the byte and keeps the file's size, so the image still
    // parses but no longer has the hash its signature covers.
    tampered[first_raw + 100] = static_cast<char>(tampered[first_raw + 100] ^ 0x10);
    WriteAll(Path("tampered.efi"), tampered);
    // The same certificate ends up in three forms, PEM, DER and this EFI signature list, so that
    // --secure-boot-db can be tried with each.
    MustRun({"/usr/bin/cert-to-efi-sig-list", "-g", "3c2f9a61-0d4e-4b7a-8e15-6a9b0c7d2e48", Path("db.crt"),
             Path("db.esl")});
    // Holds the hash of the signed driver, for use as dbx against an image whose certificate db
    // trusts.
    MustRun({"/usr/bin/hash-to-efi-sig-list", Path("driver.efi"), Path("driver-hash.esl")});
    MustRun({"/usr/bin/openssl", "x509", "-in", Path("db.crt"), "-outform", "DER", "-out", Path("db.der")});
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Needs the suite's files in dir_. A skip here still runs TearDown, which is why that checks
  // origin_ before stopping it.
  void SetUp() override {
    if (driver_.empty()) GTEST_SKIP() << "this build made no EFI images (needs clang and lld-link)";
    tessaro::origin::OriginOptions options;
    options.files["netboot.efi"] = ReadAll(netboot_);
    options.files["probe.efi"] = ReadAll(probe_);
    // The names cross over here: probe.efi in dir_ is the signed copy, while the URL name
    // probe.efi serves the unsigned built image.
    options.files["signed-probe.efi"] = ReadAll(Path("probe.efi"));
    origin_ = std::make_unique<tessaro::origin::OriginServer>(options);
    origin_->Start();
    // Each test makes a new server, so the certificate is written again for each; Fetch hands this
    // file to the tool to verify the origin's HTTPS.
    ca_file_ = Path("ca-" + std::to_string(::getpid()) + ".pem");
    WriteAll(ca_file_, origin_->pki().ca_certificate_pem);
  }
  void TearDown() override {
    if (origin_) origin_->Stop();
  }

  // Runs the tool with the common options first. The order of args is kept, which matters for
  // --boot: what follows its URL belongs to the application.
  CommandResult Fetch(std::vector<std::string> args) {
    std::vector<std::string> argv = {kFetch, "-s", "--cacert", ca_file_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
  }

  static std::string Path(const std::string &name) { return dir_ + "/" + name; }

  // Static because SetUpTestSuite fills them before any fixture object exists; Path gives usable
  // names only once dir_ is set.
  static inline std::string driver_, probe_, netboot_, dir_;
  std::unique_ptr<tessaro::origin::OriginServer> origin_;
  std::string ca_file_;
};

// The expected size and CRC-32 come from content generated here with the URL's parameters, not
// from the download: 300K is 300 * 1024 = 307200 bytes, with seed 5 on both sides.
TEST_F(FetchBootTest, BootsNetbootWhichDownloadsThroughTheDriver) {
  const std::string manifest = origin_->Url("/chunked/300K?seed=5&chunk=777,4096&trailer=1");
  CommandResult r = Fetch({"--boot", origin_->Url("/files/netboot.efi"), manifest});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const std::string content = tessaro::origin::MakeContent(300 * 1024, 5);
  // Eight hex digits and the terminating NUL; %08x keeps leading zeros.
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", tessaro::host::Crc32(content.data(), content.size()));
  EXPECT_NE(r.out.find("netboot: GET " + manifest + ": HTTP 200, 307200 bytes (chunked), CRC-32 " + crc + "\n"),
            std::string::npos)
      << r.out;
  // The application's line, and the driver's own console line for its child.
  EXPECT_NE(r.out.find("User Enrolled TLS CA Certificate is selected"), std::string::npos) << r.out;
}

// The echo case passes an argument that looks like an option, to show that the tool leaves it to
// the application. A leak alone gives exit code 1, just as an error status does.
TEST_F(FetchBootTest, LoadOptionsExitStatusExitDataAndWhatIsLeftBehind) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"echo", "--not-ours", "two words"}, 0, "probe: [echo --not-ours two words]\n", ""},
      {{"exit-data"}, 1, "", "returned EFI_ABORTED (probe: aborted on purpose)"},
      {{"return-error"}, 1, "", "returned EFI_DEVICE_ERROR"},
      {{"leak-pool"}, 1, "", "1 pool allocation(s) of 100 bytes it never freed"},
      {{"leak-event"}, 1, "", "1 event(s) it created never closed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> args = {"--boot", origin_->Url("/files/probe.efi")};
    args.insert(args.end(), c.arguments.begin(), c.arguments.end());
    CommandResult r = Fetch(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Standard output is compared whole but standard error only searched; an empty expected text
    // is found at position 0, so it checks nothing.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// The two failures come at different stages: 5000 generated bytes download well but are refused as
// an image (2), while a missing file ends at the HTTP error (22). Neither may put anything on
// standard output.
TEST_F(FetchBootTest, WhatIsNoApplicationIsNotStarted) {
  struct Case {
    std::string target;
    int exit_code;
    std::string err;
  } cases[] = {
      {"/bytes/5000", 2, "LoadImage refused"},
      {"/files/missing.efi", 22, "404"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    CommandResult r = Fetch({"--boot", origin_->Url(c.target)});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A driver that loads must also fetch the body correctly. The dbx case uses the very driver and db
// that succeed above it, so only the dbx entry can cause the refusal. The case without --driver
// tries the default driver, which is unsigned.
TEST_F(FetchBootTest, DriverImagesUnderSecureBoot) {
  const std::string url = origin_->Url("/bytes/20000?seed=2");
  const std::string body = tessaro::origin::MakeContent(20000, 2);
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } cases[] = {
      {"the built image, no Secure Boot", {"--driver", driver_, url}, 0, ""},
      {"signed driver, db from the PEM certificate", {"--driver", Path("driver.efi"), "--secure-boot-db",
                                                       Path("db.crt"), url}, 0, ""},
      {"signed driver, db from the DER certificate", {"--driver", Path("driver.efi"), "--secure-boot-db",
                                                       Path("db.der"), url}, 0, ""},
      {"signed driver, db from efitools", {"--driver", Path("driver.efi"), "--secure-boot-db", Path("db.esl"), url},
       0, ""},
      {"tampered driver", {"--driver", Path("tampered.efi"), "--secure-boot-db", Path("db.esl"), url}, 2,
       "EFI_SECURITY_VIOLATION (Secure Boot: no signature trusted and the image hash is not in db; signature 1: "
       "signed image hash"},
      {"unsigned built driver", {"--secure-boot-db", Path("db.esl"), url}, 2, "the image is not signed"},
      {"driver hash in dbx", {"--driver", Path("driver.efi"), "--secure-boot-db", Path("db.esl"),
                              "--secure-boot-dbx", Path("driver-hash.esl"), url}, 2, "is in dbx"},
      {"no such driver file", {"--driver", Path("nothing.efi"), url}, 2, "EFI_NOT_FOUND"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = Fetch(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
      // EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch prints a size and not 20000 bytes of
      // content.
      EXPECT_TRUE(r.out == body) << r.out.size() << " bytes";
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      // Ties the failure to loading the driver, so that exit code 2 from another step can't pass
      // for it.
      EXPECT_NE(r.err.find("LoadImage of the driver"), std::string::npos) << r.err;
    }
  }
}

TEST_F(FetchBootTest, SecureBootCoversTheDownloadedApplication) {
  // Both cases load the signed driver that db trusts, so the application's own signature is the
  // only difference between them.
  const std::vector<std::string> secure = {"-v", "--driver", Path("driver.efi"), "--secure-boot-db", Path("db.esl")};
  // The name must match the -subj given to openssl in SetUpTestSuite.
  const std::string grounds = "Secure Boot: signed by \"/CN=Tessaro platform test key\", trusted by db";
  struct Case {
    const char *image;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {"/files/signed-probe.efi", 0, "probe: [echo signed]\n", ""},
      {"/files/probe.efi", 2, "", "LoadImage refused"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.image);
    std::vector<std::string> args = secure;
    args.insert(args.end(), {"--boot", origin_->Url(c.image), "echo", "signed"});
    CommandResult r = Fetch(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.exit_code == 2) {
      EXPECT_NE(r.err.find("EFI_SECURITY_VIOLATION"), std::string::npos) << r.err;
    }
    // -v says on what grounds the driver, and the application, were allowed.
    EXPECT_NE(r.err.find("* driver " + Path("driver.efi") + ": " + grounds + "\n"), std::string::npos) << r.err;
    // Only an application that was allowed has such a line, labelled with its URL; the driver's
    // line above is expected even when the application is refused.
    if (c.exit_code == 0) {
      EXPECT_NE(r.err.find("* " + origin_->Url(c.image) + ": " + grounds + "\n"), std::string::npos) << r.err;
    }
  }
}

// Uses no fixture, since it passes neither a URL nor a CA file to --demo; hence its own check for
// built images.
TEST(FetchDemo, EndsWithAVerifiedNetworkBoot) {
  if (tessaro::host::TessaroApplicationImagePath("netboot").empty()) GTEST_SKIP() << "no EFI images in this build";
  CommandResult r = RunCommand({kFetch, "--demo", "-s"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("  application  netboot: GET https://boot.tessaro.test:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  boot check   returned EFI_SUCCESS; size and CRC-32 match the manifest\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
