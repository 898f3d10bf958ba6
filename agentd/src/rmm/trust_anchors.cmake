# Trust anchors of management mode. Each deployment sets its own values; the
# defaults are public keys whose private halves were never kept.
set(MIRVAN_RMM_OWN_CLOUD_HOST "cabinet.mirvan.app" CACHE STRING
    "Host name of the product's own management cloud")
set(MIRVAN_RMM_OWN_EDITION_KEY
    "a753471896661e9b54f15861b44cc29eee72fee52c81333f7af8f9c5947c164b" CACHE STRING
    "Ed25519 public key (hex) of the own cloud's edition signatures")
set(MIRVAN_RMM_SECOND_CLOUD_HOST "cabinet.zolta.app" CACHE STRING
    "Host name of the second brand's management cloud")
set(MIRVAN_RMM_SECOND_EDITION_KEY
    "66ed51538e53f6282cb1638bc64bbabfee8a0a41e5b7b77c27d09d44423fdabd" CACHE STRING
    "Ed25519 public key (hex) of the second brand's edition signatures")
set(MIRVAN_RMM_LEGACY_KEY
    "e0eecaf20e6e442c5abbbddb48272c0e96d2905f9aa23e64b3180ec39683755b" CACHE STRING
    "Ed25519 public key (hex) of the shared legacy signatures")

set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/built_in_trust.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS
  MIRVAN_RMM_OWN_CLOUD_HOST="${MIRVAN_RMM_OWN_CLOUD_HOST}"
  MIRVAN_RMM_OWN_EDITION_KEY="${MIRVAN_RMM_OWN_EDITION_KEY}"
  MIRVAN_RMM_SECOND_CLOUD_HOST="${MIRVAN_RMM_SECOND_CLOUD_HOST}"
  MIRVAN_RMM_SECOND_EDITION_KEY="${MIRVAN_RMM_SECOND_EDITION_KEY}"
  MIRVAN_RMM_LEGACY_KEY="${MIRVAN_RMM_LEGACY_KEY}")
