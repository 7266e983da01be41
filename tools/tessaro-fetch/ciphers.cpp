/*
 * Translates between suite names, two-byte suite codes and the byte list used for the cipher
 * variable. Names are looked up in a catalogue that is filled from OpenSSL on first use and not
 * changed afterwards. CipherByName also takes a hex code, BuildCipherList passes each name through
 * it, and CipherName goes the other way.
 */
#include "ciphers.h"

#include <openssl/ssl.h>

#include <cctype>
#include <cstdio>
#include <map>

namespace tessaro::fetch {

namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

struct Catalogue {
  std::map<std::string, std::uint16_t> by_name;  // upper-case IANA name
  std::map<std::uint16_t, std::string> by_code;
};

// Every suite this OpenSSL offers, TLS 1.3 ones included, read once.
const Catalogue &Suites() {
  static const Catalogue catalogue = [] {
    Catalogue c;
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    // Without a context the catalogue stays empty for the rest of the run, and then only hex codes
    // resolve.
    if (ctx == nullptr) return c;
    // ALL leaves out the suites without encryption, which COMPLEMENTOFALL adds back, and security
    // level 0 keeps weak ones from being filtered. TLS 1.3 suites are not governed by this string
    // and need the separate call below.
    SSL_CTX_set_cipher_list(ctx, "ALL:COMPLEMENTOFALL:@SECLEVEL=0");
    SSL_CTX_set_ciphersuites(ctx,
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
                             "TLS_AES_128_CCM_SHA256:TLS_AES_128_CCM_8_SHA256");
    STACK_OF(SSL_CIPHER) *list = SSL_CTX_get_ciphers(ctx);
    for (int i = 0; list != nullptr && i < sk_SSL_CIPHER_num(list); ++i) {
      const SSL_CIPHER *cipher = sk_SSL_CIPHER_value(list, i);
      const char *name = SSL_CIPHER_standard_name(cipher);
      if (name == nullptr) continue;
      const std::uint16_t code = static_cast<std::uint16_t>(SSL_CIPHER_get_protocol_id(cipher));
      c.by_name.emplace(Upper(name), code);
      c.by_code.emplace(code, name);
    }
    SSL_CTX_free(ctx);
    return c;
  }();
  return catalogue;
}

EFI_TLS_CIPHER FromCode(std::uint16_t code) {
  // The high byte comes first, so 0x1301 becomes the bytes 0x13 and 0x01.
  return EFI_TLS_CIPHER{static_cast<UINT8>(code >> 8), static_cast<UINT8>(code & 0xFF)};
}

std::optional<std::uint16_t> HexCode(std::string_view text) {
  // Exactly four digits are required, which also keeps the value within 16 bits. "0xC02F" builds
  // up as 12, 192, 3074, 49199.
  if (text.size() != 6 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  std::uint16_t code = 0;
  for (char c : text.substr(2)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    code = static_cast<std::uint16_t>(code * 16 + (std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10));
  }
  return code;
}

}  // namespace

std::optional<EFI_TLS_CIPHER> CipherByName(std::string_view name) {
  // A well-formed hex code is taken without consulting the catalogue, so a suite unknown to
  // OpenSSL can still be named this way.
  if (std::optional<std::uint16_t> code = HexCode(name)) return FromCode(*code);
  auto found = Suites().by_name.find(Upper(name));
  if (found == Suites().by_name.end()) return std::nullopt;
  return FromCode(found->second);
}

std::string CipherName(EFI_TLS_CIPHER cipher) {
  const std::uint16_t code = static_cast<std::uint16_t>(cipher.Data1 << 8 | cipher.Data2);
  auto found = Suites().by_code.find(code);
  if (found != Suites().by_code.end()) return found->second;
  char text[8];
  // The text takes six characters and a terminator, which fits the eight bytes.
  std::snprintf(text, sizeof text, "0x%04X", code);
  return text;
}

bool BuildCipherList(const std::vector<std::string> &names, std::vector<std::uint8_t> &variable, std::string &unknown) {
  variable.clear();
  for (const std::string &name : names) {
    std::optional<EFI_TLS_CIPHER> cipher = CipherByName(name);
    if (!cipher) {
      unknown = name;
      // The list is emptied again at the first unknown name, so the caller gets either all suites
      // in the order given or none.
      variable.clear();
      return false;
    }
    variable.push_back(cipher->Data1);
    variable.push_back(cipher->Data2);
  }
  return true;
}

std::string TlsVersionName(EFI_TLS_VERSION version) {
  // TLS 1.2 is numbered 3.3 on the wire and TLS 1.3 is 3.4. Any other pair prints its raw numbers,
  // so 3.2 gives "TLS 3.2".
  if (version.Major == 3 && version.Minor == 3) return "TLSv1.2";
  if (version.Major == 3 && version.Minor == 4) return "TLSv1.3";
  return "TLS " + std::to_string(version.Major) + "." + std::to_string(version.Minor);
}

}  // namespace tessaro::fetch
