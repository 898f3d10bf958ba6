#pragma once

#include <string>

namespace mirvan::rmm {

// The root certificates embedded into the agent at build time (PEM). The
// agent trusts these and nothing from the system's own stores.
const std::string& built_in_roots_pem();

// The trust store the management client uses: the built-in roots, followed
// by the certificates of the file named by MIRVAN_RMM_TEST_CA_FILE in builds
// with MIRVAN_TEST_HOOKS (so the end-to-end tests can reach a loopback service
// whose CA they make at run time).
std::string management_trust_pem();

}  // namespace mirvan::rmm
