# Small helpers shared by every folder's CMakeLists.

# Places a program in the bundle's MacOS folder.
function(mv_bundle_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MV_BUNDLE_MACOS_DIR})
endfunction()

# mv_add_gtest(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l] [WRAPPER cmd...])
# One test executable per area; every case runs through ctest. WRAPPER runs the
# executable under a command (for example scripts/with-keyring).
function(mv_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;WRAPPER;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# mv_add_qtest(NAME SOURCES ... LIBS ... [WRAPPER cmd...] [ENV ...])
# Qt Test executables run headless.
function(mv_add_qtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;WRAPPER;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}"
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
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
