#include "rmm/tls_roots.h"

#include <cstdlib>

#include "rmm/private_file.h"

namespace mirvan::rmm {

extern const char* const kEmbeddedRootsPem;  // generated at build time

const std::string& built_in_roots_pem() {
  static const std::string pem(kEmbeddedRootsPem);
  return pem;
}

std::string management_trust_pem() {
  std::string pem = built_in_roots_pem();
#ifdef MIRVAN_TEST_HOOKS
  if (const char* file = std::getenv("MIRVAN_RMM_TEST_CA_FILE"); file && *file) {
    std::string extra;
    if (read_whole_file(file, extra)) pem += "\n" + extra;
  }
#endif
  return pem;
}

}  // namespace mirvan::rmm
