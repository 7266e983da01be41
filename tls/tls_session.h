#pragma once
// The TLS child of an HTTPS instance and the set-up of its session: client
// role, peer and host-name verification, cipher list, trusted CA
// certificates, and the TCP I/O tokens that carry TLS records.
//
// The instance's TLS block (HttpsActive to TlsRxDone in HttpInstance) is
// written only here and by the record layer (tls_record_io.h).

#include "efi/efi_service_binding.h"
#include "efi/efi_signature_list.h"
#include "efi/efi_tls.h"

struct HttpInstance;

// Variable names of the TLS settings.
inline constexpr const CHAR16 *HttpTlsCipherListVariable = u"HttpTlsCipherList";
inline constexpr const CHAR16 *UserCaCertificateVariable = u"TlsCaCertificate";
inline constexpr const CHAR16 *EmbeddedCaCertificateVariable = u"EmbeddedTlsCaCertificate";

// The console line telling which CA-certificate source was chosen.
inline constexpr const CHAR8 *EmbeddedCaSelectedMessage = "Embedded TLS CA Certificate is selected \n";
inline constexpr const CHAR8 *UserCaSelectedMessage = "User Enrolled TLS CA Certificate is selected\n";

// Creates a TLS child through the platform's TLS service binding and opens
// its TLS and TLS configuration protocols (GET_PROTOCOL, for Agent). Writes
// the service binding and both interfaces into the caller's pointers.
// Returns the child, or null on any failure (a child whose protocols cannot
// be opened is destroyed again).
EFI_HANDLE TlsMakeChild(EFI_HANDLE Agent, EFI_SERVICE_BINDING_PROTOCOL **ServiceBinding,
                        EFI_TLS_PROTOCOL **Tls, EFI_TLS_CONFIGURATION_PROTOCOL **TlsConfiguration);

// Destroys the instance's TLS child, if any, and nulls it and its two
// interfaces. Each connection gets a child of its own, so nothing of one
// server's session (name, CA certificates, cipher list) reaches the next.
VOID TlsDestroyChild(HttpInstance *Instance);

// Configures the new TLS child of the instance as a client for the host in
// ServerHostName: verification from the PCDs, the cipher list, the CA
// certificates chosen by the request URL, then the I/O tokens. The first
// failing status is returned; nothing done before it is undone. With peer
// and host-name verification on, a missing or empty ServerHostName is
// EFI_INVALID_PARAMETER. Run for every new connection, on a child of its
// own.
EFI_STATUS TlsSetUpSession(HttpInstance *Instance);

// Passes "HttpTlsCipherList" to the session unchanged. EFI_NOT_FOUND when
// the variable does not exist, EFI_INVALID_PARAMETER for an odd size.
EFI_STATUS TlsSetCipherList(HttpInstance *Instance);

// Chooses the CA-certificate source by the URL in UrlBuffer (the embedded
// list, filtered to VendorCertificateOwner, for the two allow-listed vendor
// URLs; the user-enrolled list otherwise), tells the console, validates the
// whole variable and passes its certificates to the TLS configuration.
EFI_STATUS TlsSetCaCertificates(HttpInstance *Instance);

// Creates the TLS transmit and receive tokens of the instance's IP version:
// events that set TlsTxDone / TlsRxDone, one-fragment data records, Status
// EFI_NOT_READY; both done flags start FALSE. On failure closes what it
// made and returns the status.
EFI_STATUS TlsCreateIoTokens(HttpInstance *Instance);

// Closes the transmit and then the receive event, wherever one is set, and
// nulls them. Harmless more than once.
VOID TlsCloseIoTokens(HttpInstance *Instance);
