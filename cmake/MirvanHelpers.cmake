# Small helpers shared by every folder's CMakeLists.

# Places a program in the bundle's MacOS folder.
function(mv_bundle_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MV_BUNDLE_MACOS_DIR})
endfunction()

# mv_add_gtest(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l] [WRAPPER cmd...] [ENV ...]
#              [PROGRAM p])
# One test executable per area; every case runs through ctest. WRAPPER runs the
# executable under a command (for example scripts/with-keyring). With PROGRAM, the
# sources join the area's test program p (mv_test_program) instead of making one of their
# own, and the test runs p with its NAME as the first argument.
function(mv_add_gtest name)
  cmake_parse_arguments(T "" "PROGRAM" "SOURCES;LIBS;LABELS;WRAPPER;ENV" ${ARGN})
  if(T_PROGRAM)
    _mv_join_test(${name} ${T_PROGRAM} "${T_SOURCES}" "${T_LIBS}")
    add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_PROGRAM}> ${name})
  else()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
    add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# mv_add_qtest(NAME SOURCES ... LIBS ... [WRAPPER cmd...] [ENV ...] [PROGRAM p])
# Qt Test executables run headless. With PROGRAM, as for mv_add_gtest; the source then
# declares its main with MV_QTEST_MAIN and its kin (tests/support/test_main.h).
function(mv_add_qtest name)
  cmake_parse_arguments(T "" "PROGRAM" "SOURCES;LIBS;LABELS;WRAPPER;ENV" ${ARGN})
  if(T_PROGRAM)
    _mv_join_test(${name} ${T_PROGRAM} "${T_SOURCES}" "Qt6::Test;${T_LIBS}")
    add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_PROGRAM}> ${name})
  else()
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}"
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
endfunction()

# mv_test_program(NAME [SOURCES ...] [LIBS ...])
# An area's test program: the sources of the area's tests in one executable, so that the
# sanitized build compiles them in batches (MIRVAN_UNITY_BUILD) and links once. Each test
# still has its ctest entry, run in a process of its own; the program's first argument picks
# the test (tests/support/test_main.cpp). SOURCES are shared helpers without tests.
function(mv_test_program program)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${program} ${P_SOURCES})
  set_target_properties(${program} PROPERTIES AUTOMOC ON)
  target_link_libraries(${program} PRIVATE mv_test_main GTest::gtest GTest::gmock ${P_LIBS})
  # The table of tests is complete only at the end of the folder.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _mv_write_test_table ${program})")
endfunction()

function(_mv_join_test name program sources libs)
  target_sources(${program} PRIVATE ${sources})
  target_link_libraries(${program} PRIVATE ${libs})
  set(_files "")
  foreach(_src ${sources})
    if(_src MATCHES "\\.cpp$")
      get_filename_component(_abs ${_src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_abs})
      list(APPEND _files ${_rel})
    endif()
  endforeach()
  string(REPLACE ";" "|" _files "${_files}")
  set_property(TARGET ${program} APPEND PROPERTY MV_TESTS "${name}=${_files}")
endfunction()

function(_mv_write_test_table program)
  get_target_property(_tests ${program} MV_TESTS)
  set(_rows "")
  foreach(_test ${_tests})
    string(FIND "${_test}" "=" _at)
    string(SUBSTRING "${_test}" 0 ${_at} _name)
    math(EXPR _at "${_at} + 1")
    string(SUBSTRING "${_test}" ${_at} -1 _files)
    string(APPEND _rows "    {\"${_name}\", \"${_files}\"},\n")
  endforeach()
  set(_table ${CMAKE_CURRENT_BINARY_DIR}/${program}_table.cpp)
  file(CONFIGURE OUTPUT ${_table} @ONLY CONTENT
"// Written by the build (mv_test_program): the tests of ${program} and their sources.
#include \"test_main.h\"

namespace mirvan::testing {
const JoinedTest kJoinedTests[] = {
${_rows}    {nullptr, nullptr},
};
}  // namespace mirvan::testing
")
  target_sources(${program} PRIVATE ${_table})
endfunction()

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt,
# so areas can be added without touching a shared list.
function(mv_add_subfolders)
  file(GLOB _children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()
