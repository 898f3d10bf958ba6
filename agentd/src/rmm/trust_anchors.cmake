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

# The root certificates the management client trusts, embedded at build time
# so the agent never depends on (or is swayed by) the machine's own stores.
set(_mv_roots_default "/etc/ssl/certs/ca-certificates.crt")
if(NOT EXISTS ${_mv_roots_default} AND EXISTS "/etc/ssl/cert.pem")
  set(_mv_roots_default "/etc/ssl/cert.pem")
endif()
set(MIRVAN_RMM_ROOTS_PEM "${_mv_roots_default}" CACHE FILEPATH
    "PEM bundle of root certificates embedded into the management agent")
set(_mv_roots_pem "")
if(EXISTS "${MIRVAN_RMM_ROOTS_PEM}")
  file(READ "${MIRVAN_RMM_ROOTS_PEM}" _mv_roots_pem)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MIRVAN_RMM_ROOTS_PEM}")
else()
  message(WARNING "No root certificates at ${MIRVAN_RMM_ROOTS_PEM}: the management agent will trust no HTTPS server")
endif()
set(_mv_roots_cpp ${CMAKE_CURRENT_BINARY_DIR}/rmm_embedded_roots.cpp)
set(_mv_roots_text "namespace mirvan::rmm {\nextern const char* const kEmbeddedRootsPem;\nconst char* const kEmbeddedRootsPem = R\"MVPEM(${_mv_roots_pem})MVPEM\";\n}\n")
if(EXISTS ${_mv_roots_cpp})
  file(READ ${_mv_roots_cpp} _mv_roots_old)
else()
  set(_mv_roots_old "")
endif()
if(NOT _mv_roots_old STREQUAL _mv_roots_text)
  file(WRITE ${_mv_roots_cpp} "${_mv_roots_text}")
endif()
target_sources(mirvan_agentd_lib PRIVATE ${_mv_roots_cpp})

# Builds with MIRVAN_TEST_HOOKS let the end-to-end tests add the CA and the signing keys they
# make at run time (MIRVAN_RMM_TEST_CA_FILE, MIRVAN_RMM_TEST_LEGACY_KEY,
# MIRVAN_RMM_TEST_EDITION_KEY, MIRVAN_RMM_TEST_CLOUD_HOST); every other build ignores them.
