#include "net/TlsLibrary.h"

#include <dlfcn.h>

namespace tlsbinding {
#define ZK_TLS_DEFINE(Name) decltype(&::Name) Name = nullptr;
ZK_TLS_FUNCTIONS(ZK_TLS_DEFINE)
#undef ZK_TLS_DEFINE
}  // namespace tlsbinding

namespace {

bool gLoaded = false;
std::string gFile = kTlsLibraryName;

void ForgetProcs() {
#define ZK_TLS_RESET(Name) tlsbinding::Name = nullptr;
  ZK_TLS_FUNCTIONS(ZK_TLS_RESET)
#undef ZK_TLS_RESET
}

std::string LastDlError() {
  const char* E = dlerror();
  return E ? E : "unknown error";
}

}  // namespace

bool LoadTlsLibrary(std::string& Why) {
  if (gLoaded) return true;
  dlerror();
  // Local: the library's names stay out of the process's global scope, where
  // another copy of OpenSSL in the host could meet them.
  void* Handle = dlopen(gFile.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) {
    Why = std::string("TLS: cannot load ") + kTlsLibraryName + " (" + LastDlError() + ")";
    return false;
  }
  // A handle's lookup also searches what the library depends on: libcrypto.
#define ZK_TLS_RESOLVE(Name)                                                   \
  tlsbinding::Name = reinterpret_cast<decltype(&::Name)>(dlsym(Handle, #Name)); \
  if (!tlsbinding::Name) {                                                     \
    Why = std::string("TLS: cannot load ") + kTlsLibraryName + " (" + LastDlError() + ")"; \
    ForgetProcs();                                                             \
    dlclose(Handle);                                                           \
    return false;                                                              \
  }
  ZK_TLS_FUNCTIONS(ZK_TLS_RESOLVE)
#undef ZK_TLS_RESOLVE
  // The handle is never closed: see the header.
  gLoaded = true;
  return true;
}

bool TlsLibraryLoaded() { return gLoaded; }

void SetTlsLibraryFileForTesting(const std::string& File) { gFile = File.empty() ? kTlsLibraryName : File; }
