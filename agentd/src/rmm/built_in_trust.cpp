#include <cstdlib>

#include "rmm/verify.h"

// Values come from the build (see trust_anchors.cmake); these fallbacks only
// keep a build without those settings compiling and trust nobody real.
#ifndef MIRVAN_RMM_OWN_CLOUD_HOST
#define MIRVAN_RMM_OWN_CLOUD_HOST "cabinet.mirvan.app"
#define MIRVAN_RMM_OWN_EDITION_KEY "a753471896661e9b54f15861b44cc29eee72fee52c81333f7af8f9c5947c164b"
#define MIRVAN_RMM_SECOND_CLOUD_HOST "cabinet.zolta.app"
#define MIRVAN_RMM_SECOND_EDITION_KEY "66ed51538e53f6282cb1638bc64bbabfee8a0a41e5b7b77c27d09d44423fdabd"
#define MIRVAN_RMM_LEGACY_KEY "e0eecaf20e6e442c5abbbddb48272c0e96d2905f9aa23e64b3180ec39683755b"
#endif

namespace mirvan::rmm {

namespace {

BuiltInTrust make_trust() {
  BuiltInTrust trust{MIRVAN_RMM_OWN_CLOUD_HOST, MIRVAN_RMM_OWN_EDITION_KEY,
                     MIRVAN_RMM_SECOND_CLOUD_HOST, MIRVAN_RMM_SECOND_EDITION_KEY,
                     MIRVAN_RMM_LEGACY_KEY};
#ifdef MIRVAN_TEST_HOOKS
  // Test builds only: the end-to-end tests sign with keys they make.
  auto take = [](const char* name, std::string& field) {
    if (const char* v = std::getenv(name); v && *v) field = v;
  };
  take("MIRVAN_RMM_TEST_LEGACY_KEY", trust.legacy_key);
  take("MIRVAN_RMM_TEST_EDITION_KEY", trust.own_edition_key);
  take("MIRVAN_RMM_TEST_CLOUD_HOST", trust.own_cloud_host);
#endif
  return trust;
}

}  // namespace

const BuiltInTrust& built_in_trust() {
  static const BuiltInTrust trust = make_trust();
  return trust;
}

}  // namespace mirvan::rmm
