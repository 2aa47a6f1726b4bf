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

# ql_unity_sources(<target> <out_var> <sources...>)
# Unity batches of the sources: generated units in the build folder that each
# include QL_UNITY_BATCH of the sources (sorted) by their path relative to
# the current source folder, which goes on the include path. CMake's own
# unity build writes absolute paths into its units, so the compiler cache
# would miss in every other clone; these units read the same in any clone.
# A source whose name is in QL_UNITY_SKIP (a list of file names, set by the
# caller's CMakeLists) is compiled on its own.
set(QL_UNITY_BATCH 4 CACHE STRING "Sources per unity unit of the test executables (1: no unity units)")
function(ql_unity_sources target out_var)
  set(sources ${ARGN})
  if(QL_UNITY_BATCH LESS 2)
    set(${out_var} ${sources} PARENT_SCOPE)
    return()
  endif()
  list(SORT sources)
  set(alone "")
  set(batched "")
  foreach(f IN LISTS sources)
    get_filename_component(f ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${f} NAME)
    string(FIND "${f}" "${CMAKE_CURRENT_SOURCE_DIR}/" under)
    if(name IN_LIST QL_UNITY_SKIP OR NOT under EQUAL 0 OR NOT f MATCHES "\\.cpp$")
      list(APPEND alone ${f})
    else()
      list(APPEND batched ${f})
    endif()
  endforeach()
  set(units "")
  set(content "")
  set(count 0)
  set(index 0)
  list(LENGTH batched total)
  set(seen 0)
  foreach(f IN LISTS batched)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${f})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR seen "${seen} + 1")
    if(count EQUAL QL_UNITY_BATCH OR seen EQUAL total)
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
      list(APPEND units ${unit})
      set(content "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  # The batched sources stay off the target: a source property would reach
  # every target of the folder (a library that compiles the same file), and
  # the units' dependency files already name the sources they include.
  set(${out_var} ${units} ${alone} PARENT_SCOPE)
endfunction()

# ql_tests(NAME <exe> LIBS ... [GLOB_DIRS ...] [SOURCES ...] [ENV ...] [NO_UNITY])
# One GoogleTest executable, its cases registered with CTest one by one. Its
# sources compile in unity batches (ql_unity_sources) unless NO_UNITY is given
# with the reason beside it.
function(ql_tests)
  cmake_parse_arguments(A "NO_UNITY" "NAME" "SOURCES;GLOB_DIRS;LIBS;ENV;PCH" ${ARGN})
  set(srcs ${A_SOURCES})
  foreach(d IN LISTS A_GLOB_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  if(NOT A_NO_UNITY)
    ql_unity_sources(${A_NAME} srcs ${srcs})
  endif()
  add_executable(${A_NAME} ${srcs})
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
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
