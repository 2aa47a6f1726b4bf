include(GenerateExportHeader)

# ql_library(NAME <target> [SOURCES ...] [GLOB_DIRS ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]
#            [PCH ...] [INCLUDE_DIRS ...])
# A shared library with hidden visibility and a generated export header
# <target>_export.h (macro <TARGET>_EXPORT). Sources are the given files plus
# every .cpp under the GLOB_DIRS, so new units need no CMake edit.
function(ql_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;GLOB_DIRS;PUBLIC_LIBS;PRIVATE_LIBS;PCH;INCLUDE_DIRS" ${ARGN})
  set(srcs ${A_SOURCES})
  foreach(d IN LISTS A_GLOB_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  add_library(${A_NAME} SHARED ${srcs})
  generate_export_header(${A_NAME} EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/export/${A_NAME}_export.h)
  target_include_directories(${A_NAME} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/export>
    ${A_INCLUDE_DIRS})
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if(A_PCH)
    target_precompile_headers(${A_NAME} PRIVATE ${A_PCH})
  endif()
  # Installed: the library, its public headers and its export header.
  install(TARGETS ${A_NAME} LIBRARY DESTINATION lib)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include)
    install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION include)
  endif()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/export/${A_NAME}_export.h DESTINATION include)
endfunction()

# ql_tests(NAME <exe> LIBS ... [GLOB_DIRS ...] [SOURCES ...] [ENV ...])
# One GoogleTest executable, its cases registered with CTest one by one.
function(ql_tests)
  cmake_parse_arguments(A "" "NAME" "SOURCES;GLOB_DIRS;LIBS;ENV;PCH" ${ARGN})
  set(srcs ${A_SOURCES})
  foreach(d IN LISTS A_GLOB_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  add_executable(${A_NAME} ${srcs})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock pthread)
  # Helpers shared by the test executables (temp folders, file bytes, oracles).
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/common/testsupport)
  if(A_PCH)
    target_precompile_headers(${A_NAME} PRIVATE ${A_PCH})
  endif()
  # Paths reach the tests at run time, never through compile definitions, so
  # compile commands stay free of the checkout's folder (ccache hits across
  # clones). The environment goes in front of the test command through env(1):
  # gtest_discover_tests flattens a list-valued ENVIRONMENT property, so only
  # its first entry would reach the test.
  # Each build folder gives its tests a temp folder of their own, so test runs
  # of two clones or build folders at once never share fixture folders.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tmp)
  set(env "LANG=" "LC_ALL=" "QT_QPA_PLATFORM=offscreen" "QL_SAMPLES_DIR=${CMAKE_SOURCE_DIR}/data/samples"
    "TMPDIR=${CMAKE_BINARY_DIR}/test-tmp" ${A_ENV})
  set_target_properties(${A_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
  gtest_discover_tests(${A_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${A_NAME}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT 900)
endfunction()
