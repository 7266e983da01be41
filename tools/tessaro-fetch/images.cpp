/*
 * Fills the image part of the platform settings: the driver file and the two Secure Boot
 * databases. PlanImages clears both databases, then ReadDatabase appends each file to its own, so
 * several files of one option add up. The first failure ends the work.
 */
#include "images.h"

#include <fstream>
#include <iterator>

#include "certificates.h"
#include "host/secure_boot.h"

namespace tessaro::fetch {

namespace {

std::optional<Failure> ReadDatabase(const std::string &option, const std::string &file,
                                    std::vector<std::uint8_t> &database) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has failbit set without eofbit.
  if (!in && !in.eof()) {
    return DescribeFailure({Step::kSetup, EFI_NOT_FOUND, option + " " + file, "cannot read the file"});
  }
  std::vector<host::SignatureEntry> entries;
  // Signature lists are tried first and copied byte for byte. An empty file, or lists without
  // entries, falls through to the certificate parser, whose error then ends the message.
  if (!bytes.empty() && host::ReadSignatureLists(bytes, &entries) && !entries.empty()) {
    database.insert(database.end(), bytes.begin(), bytes.end());
    return std::nullopt;
  }
  std::string error;
  std::vector<Der> certificates = ParseCertificates(bytes, error);
  if (certificates.empty()) {
    return DescribeFailure({Step::kSetup, EFI_INVALID_PARAMETER, option + " " + file,
                            "neither signature lists nor certificates: " + error});
  }
  std::vector<std::uint8_t> lists = BuildSignatureLists(certificates);
  database.insert(database.end(), lists.begin(), lists.end());
  return std::nullopt;
}

}  // namespace

std::optional<Failure> PlanImages(const FetchOptions &options, PlatformSettings &settings) {
  settings.driver_file = options.driver_file;
  settings.secure_boot_db.clear();
  settings.secure_boot_dbx.clear();
  for (const std::string &file : options.secure_boot_db_files) {
    if (auto failure = ReadDatabase("--secure-boot-db", file, settings.secure_boot_db)) return failure;
  }
  for (const std::string &file : options.secure_boot_dbx_files) {
    if (auto failure = ReadDatabase("--secure-boot-dbx", file, settings.secure_boot_dbx)) return failure;
  }
  if (!settings.secure_boot_dbx.empty() && settings.secure_boot_db.empty()) {
    return DescribeFailure({Step::kSetup, EFI_INVALID_PARAMETER, "--secure-boot-dbx",
                            "without --secure-boot-db nothing would be allowed or enforced"});
  }
  // Secure Boot follows from "db" alone; the check above has already turned away a "dbx" without
  // it.
  settings.secure_boot = !settings.secure_boot_db.empty();
  return std::nullopt;
}

}  // namespace tessaro::fetch
