#pragma once
// The TLS library binding: libssl is loaded on the first handshake and each
// function the TLS layer uses is looked up by name, so that a process that
// never speaks TLS neither maps nor relocates the library. OpenSSL's headers
// give the types and constants only; the TLS layer calls the library through
// tlsbinding:: and never directly (its macros that expand to SSL_ctrl,
// SSL_CTX_ctrl or BIO_ctrl are written out through the binding's pointers).
// Once loaded, the library stays until the process ends: OpenSSL pins itself
// in memory at start and cleans up at exit on its own.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>

// The library's soname.
constexpr const char* kTlsLibraryName = "libssl.so.3";

#define ZK_TLS_FUNCTIONS(X)          \
  X(TLS_client_method)               \
  X(SSL_CTX_new)                     \
  X(SSL_CTX_free)                    \
  X(SSL_CTX_ctrl)                    \
  X(SSL_CTX_set_verify)              \
  X(SSL_CTX_set_default_verify_paths) \
  X(SSL_CTX_load_verify_locations)   \
  X(SSL_new)                         \
  X(SSL_free)                        \
  X(SSL_ctrl)                        \
  X(SSL_set_bio)                     \
  X(SSL_get_rbio)                    \
  X(SSL_get_wbio)                    \
  X(SSL_set_connect_state)           \
  X(SSL_set_hostflags)               \
  X(SSL_set1_host)                   \
  X(SSL_get0_param)                  \
  X(SSL_do_handshake)                \
  X(SSL_get_error)                   \
  X(SSL_get_verify_result)           \
  X(SSL_read)                        \
  X(SSL_write)                       \
  X(SSL_shutdown)                    \
  X(SSL_get_shutdown)                \
  X(BIO_new)                         \
  X(BIO_s_mem)                       \
  X(BIO_free)                        \
  X(BIO_ctrl)                        \
  X(BIO_ctrl_pending)                \
  X(BIO_read)                        \
  X(BIO_write)                       \
  X(X509_VERIFY_PARAM_set1_ip_asc)   \
  X(X509_verify_cert_error_string)   \
  X(ERR_peek_last_error)             \
  X(ERR_reason_error_string)         \
  X(ERR_error_string_n)              \
  X(ERR_clear_error)

// One pointer per entry, of the same name and type as the library's
// function; null until LoadTlsLibrary succeeded.
namespace tlsbinding {
#define ZK_TLS_DECLARE(Name) extern decltype(&::Name) Name;
ZK_TLS_FUNCTIONS(ZK_TLS_DECLARE)
#undef ZK_TLS_DECLARE
}  // namespace tlsbinding

// Loads the library and looks up every function, once per process; true when
// all are there. Otherwise Why says what failed, in the form
// "TLS: cannot load libssl.so.3 (...)", and a later call tries again.
bool LoadTlsLibrary(std::string& Why);
bool TlsLibraryLoaded();

// Test seam: the file the next load opens instead of the library's soname.
void SetTlsLibraryFileForTesting(const std::string& File);
