// Owning pointers for the OpenSSL objects of the host TLS: each type is freed
// with its own OpenSSL release function, once, by whoever holds the pointer.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace tessaro::host::tls {

template <auto Release>
struct OpenSslDeleter {
  template <typename T>
  void operator()(T *object) const {
    Release(object);
  }
};

using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSslDeleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSslDeleter<SSL_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free>>;

}  // namespace tessaro::host::tls
