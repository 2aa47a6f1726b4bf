include(GenerateExportHeader)

# Build budget. A cold run of scripts/test.sh (build and tests) must stay
# within 30 minutes on 2 cores while the system grows by half again, so every
# library and test executable keeps to these rules:
# - it is made with ql_library / ql_tests, whose sources compile in unity
#   batches; a file that cannot join one goes in QL_UNITY_SKIP with the reason
#   beside it (helpers of the same name in two files of one target clash);
# - heavy third-party headers (PCL, Ceres, OpenCV, Qt, Eigen) go through a
#   precompiled header, one per library, which its tests reuse (PCH_FROM)
#   unless their macros differ, and so do the benches, fuzz entry units and
#   drivers that read the library's headers (ql_reuse_pch; -Winvalid-pch
#   says when the macros differ, and then the target keeps none); a library
#   of a single unit that no other target reuses takes none (building it
#   costs more than it saves);
# - heavy templates are compiled once, in the library that owns them: a
#   Ceres cost functor's Create, an Eigen decomposition or a PCL algorithm on
#   a project point type is defined in a .cpp (explicit instantiation), and
#   the tests call the library's (exported) code instead of compiling it in;
# - end-to-end tests that need a generated survey, kit or data set share one
#   through CTest fixtures (FIXTURES_SETUP / FIXTURES_REQUIRED: ql_tests'
#   FIXTURE for every case of an executable, ql_tests_fixture for the cases
#   that read it; a fixture may serve several executables), data sets are
#   sized to show the behaviour, and slow test executables give their COST;
# - a test executable of many sources may take larger unity batches
#   (UNITY_BATCH 8) once a cold build of it on 2 jobs shows the gain.
# Every test case runs as a process of its own, and a test executable that
# links the video back ends (OpenCV's videoio through the survey generator's
# colouring kits, ql_survey_colourkit, or the colouring) spends 0.3-0.6 s
# loading and binding about 300 shared libraries before its first line: a
# new test executable links no library it does not call.

# The plain colouring kits of the test run, generated once by set-up tests of
# the colouring command (tools/colour_cli) and read by the cases of every test
# executable that needs them (fixtures colour_cli_kits, colour_kit_panorama).
set(QL_COLOUR_KITS_DIR "${CMAKE_BINARY_DIR}/test-tmp/colour-cli-kits-été")

# ql_library(NAME <target> [SOURCES ...] [GLOB_DIRS ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]
#            [PCH ... | PCH_FROM <target>] [INCLUDE_DIRS ...] [NO_UNITY])
# A shared library with hidden visibility and a generated export header
# <target>_export.h (macro <TARGET>_EXPORT). Sources are the given files plus
# every .cpp under the GLOB_DIRS, so new units need no CMake edit. They compile
# in unity batches (ql_unity_sources) unless NO_UNITY is given with the reason
# beside it. PCH_FROM reuses the precompiled header of a target that
# precompiles the same includes (ql_reuse_pch).
function(ql_library)
  cmake_parse_arguments(A "NO_UNITY" "NAME;PCH_FROM" "SOURCES;GLOB_DIRS;PUBLIC_LIBS;PRIVATE_LIBS;PCH;INCLUDE_DIRS" ${ARGN})
  set(srcs ${A_SOURCES})
  foreach(d IN LISTS A_GLOB_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  if(NOT A_NO_UNITY)
    ql_unity_sources(${A_NAME} srcs ${srcs})
  endif()
  add_library(${A_NAME} SHARED ${srcs})
  if(NOT A_NO_UNITY)
    target_include_directories(${A_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  # No <target>_EXPORTS definition: the export header gives the same default
  # visibility whether it is defined or not, and without it the library and
  # its tests compile with the same macros, so they can share one
  # precompiled header (ql_reuse_pch).
  set_target_properties(${A_NAME} PROPERTIES DEFINE_SYMBOL "")
  generate_export_header(${A_NAME} EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/export/${A_NAME}_export.h)
  target_include_directories(${A_NAME} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/export>
    ${A_INCLUDE_DIRS})
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if(A_PCH)
    target_precompile_headers(${A_NAME} PRIVATE ${A_PCH})
  elseif(A_PCH_FROM)
    ql_reuse_pch(${A_NAME} ${A_PCH_FROM})
  endif()
  # Installed: the library, its public headers and its export header.
  install(TARGETS ${A_NAME} LIBRARY DESTINATION lib)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include)
    install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION include)
  endif()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/export/${A_NAME}_export.h DESTINATION include)
endfunction()

# ql_reuse_pch(<target> <from>)
# The target compiles with the precompiled header of <from> instead of one of
# its own, which saves building the same header twice. GCC takes a
# precompiled header only when it was made with the same code-model options,
# so the target compiles position-independent code as the libraries do (an
# executable links such code as well); -Winvalid-pch (on for every target)
# warns when a header is still refused.
function(ql_reuse_pch target from)
  target_precompile_headers(${target} REUSE_FROM ${from})
  target_compile_options(${target} PRIVATE -fPIC)
endfunction()

# ql_unity_sources(<target> <out_var> <sources...>)
# Unity batches of the sources: generated units in the build folder that each
# include QL_UNITY_BATCH of the sources (sorted) by their path relative to
# the current source folder, which goes on the include path. CMake's own
# unity build writes absolute paths into its units, so the compiler cache
# would miss in every other clone; these units read the same in any clone.
# A source whose name is in QL_UNITY_SKIP (a list of file names, set by the
# caller's CMakeLists) is compiled on its own, and so is a source that Qt's
# moc must see (Q_OBJECT in it or in the header of its name beside it):
# AUTOMOC finds a source's header only when the source is on the target.
# Sources whose names are in QL_UNITY_NO_PCH form batches of their own that
# skip the target's precompiled header.
# A caller may set QL_UNITY_TARGET_BATCH for the target at hand (ql_tests'
# UNITY_BATCH). Larger batches parse the shared headers and instantiate the
# common templates fewer times; a test executable may take them where that
# was measured to pay (most for one without a precompiled header), while a
# library keeps batches of four so that a one-line edit rebuilds in seconds.
set(QL_UNITY_BATCH 4 CACHE STRING "Sources per unity unit (1: no unity units)")
function(ql_unity_sources target out_var)
  set(sources ${ARGN})
  set(batch ${QL_UNITY_BATCH})
  if(QL_UNITY_TARGET_BATCH AND NOT QL_UNITY_BATCH LESS 2)
    set(batch ${QL_UNITY_TARGET_BATCH})
  endif()
  if(batch LESS 2)
    set(${out_var} ${sources} PARENT_SCOPE)
    return()
  endif()
  list(SORT sources)
  set(alone "")
  set(batched "")
  set(batched_no_pch "")
  foreach(f IN LISTS sources)
    # Generator expressions (another target's objects) pass through.
    if(f MATCHES "^\\$<")
      list(APPEND alone ${f})
      continue()
    endif()
    get_filename_component(f ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${f} NAME)
    string(FIND "${f}" "${CMAKE_CURRENT_SOURCE_DIR}/" under)
    set(moc FALSE)
    if(f MATCHES "\\.cpp$")
      string(REGEX REPLACE "\\.cpp$" ".h" header ${f})
      file(STRINGS ${f} moc_lines REGEX "Q_OBJECT|Q_GADGET")
      if(EXISTS ${header})
        file(STRINGS ${header} header_moc_lines REGEX "Q_OBJECT|Q_GADGET")
        list(APPEND moc_lines ${header_moc_lines})
      endif()
      if(moc_lines)
        set(moc TRUE)
      endif()
    endif()
    if(name IN_LIST QL_UNITY_SKIP OR moc OR NOT under EQUAL 0 OR NOT f MATCHES "\\.cpp$")
      list(APPEND alone ${f})
    elseif(name IN_LIST QL_UNITY_NO_PCH)
      list(APPEND batched_no_pch ${f})
    else()
      list(APPEND batched ${f})
    endif()
  endforeach()
  set(units "")
  set(index 0)
  foreach(group batched batched_no_pch)
    set(content "")
    set(count 0)
    list(LENGTH ${group} total)
    set(seen 0)
    foreach(f IN LISTS ${group})
      file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${f})
      string(APPEND content "#include \"${rel}\"\n")
      math(EXPR count "${count} + 1")
      math(EXPR seen "${seen} + 1")
      if(count EQUAL batch OR seen EQUAL total)
        set(unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp)
        file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
        list(APPEND units ${unit})
        # A type of one source's anonymous namespace inside a class of the
        # same source is sound; GCC warns because the source is included.
        set_source_files_properties(${unit} PROPERTIES COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
        if(group STREQUAL "batched_no_pch")
          set_source_files_properties(${unit} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
        set(content "")
        set(count 0)
        math(EXPR index "${index} + 1")
      endif()
    endforeach()
  endforeach()
  # The batched sources stay off the target: a source property would reach
  # every target of the folder (a library that compiles the same file), and
  # the units' dependency files already name the sources they include.
  set(${out_var} ${units} ${alone} PARENT_SCOPE)
endfunction()

# ql_tests(NAME <exe> LIBS ... [GLOB_DIRS ...] [SOURCES ...] [ENV ...]
#          [PCH ... | PCH_FROM <target>] [COST <seconds>] [FIXTURE <name>]
#          [UNITY_BATCH <n>] [NO_UNITY] [GL])
# One GoogleTest executable, its cases registered with CTest one by one. Its
# sources compile in unity batches (ql_unity_sources) unless NO_UNITY is given
# with the reason beside it; UNITY_BATCH sets the sources per batch (default
# QL_UNITY_BATCH) where a measurement showed larger batches to pay. COST
# (about the seconds its slow cases take) lets CTest start them first when it
# has no timings of an earlier run, as in a fresh clone, so that they do not
# run last on a machine of few cores.
# FIXTURE names a CTest fixture (a shared generated input) that every case of
# the executable requires; CTest runs its set-up test first. GL runs the
# executable (its case listing included) under a virtual X server of its own
# (scripts/with-xvfb.sh) on the xcb platform with Mesa's software renderer,
# for cases that need a GL context.
# The test executables' own code (the cases, their scenes and oracles)
# compiles with less optimisation than the libraries: the heavy work of a
# case runs in the library it tests, while GCC's optimiser takes a large
# share of a test batch's compile time. Debug builds keep their own flags.
set(QL_TESTS_OPTIMIZE "-Og" CACHE STRING "Optimisation flag of the test executables' own code in optimised builds (empty: the build type's)")
function(ql_tests)
  cmake_parse_arguments(A "NO_UNITY;GL" "NAME;PCH_FROM;COST;FIXTURE;UNITY_BATCH" "SOURCES;GLOB_DIRS;LIBS;ENV;PCH" ${ARGN})
  if(NOT A_COST)
    set(A_COST 0)
  endif()
  set(srcs ${A_SOURCES})
  foreach(d IN LISTS A_GLOB_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  if(NOT A_NO_UNITY)
    set(QL_UNITY_TARGET_BATCH ${A_UNITY_BATCH})
    ql_unity_sources(${A_NAME} srcs ${srcs})
  endif()
  add_executable(${A_NAME} ${srcs})
  if(QL_TESTS_OPTIMIZE)
    # After the build type's -O2 on the command line, so it wins.
    target_compile_options(${A_NAME} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:${QL_TESTS_OPTIMIZE}>)
  endif()
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock pthread)
  # Helpers shared by the test executables (temp folders, file bytes, oracles).
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/common/testsupport)
  if(A_PCH)
    target_precompile_headers(${A_NAME} PRIVATE ${A_PCH})
  elseif(A_PCH_FROM)
    ql_reuse_pch(${A_NAME} ${A_PCH_FROM})
  endif()
  # Paths reach the tests at run time, never through compile definitions, so
  # compile commands stay free of the checkout's folder (ccache hits across
  # clones). The environment goes in front of the test command through env(1):
  # gtest_discover_tests flattens a list-valued ENVIRONMENT property, so only
  # its first entry would reach the test.
  # Each build folder gives its tests a temp folder of their own, so test runs
  # of two clones or build folders at once never share fixture folders.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tmp)
  # No test writes into the user's home: the application-data folder (and so
  # config.ini) of a test run lies in the build folder.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-home)
  # GUI tests save their screenshots for a person to look at in a folder of
  # their executable (ql_test/Screenshot.h).
  set(env "LANG=" "LC_ALL=" "QT_QPA_PLATFORM=offscreen" "QL_SAMPLES_DIR=${CMAKE_SOURCE_DIR}/data/samples"
    "TMPDIR=${CMAKE_BINARY_DIR}/test-tmp" "QL_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots/${A_NAME}"
    "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home"
    ${A_ENV})
  set(emulator "/usr/bin/env" ${env})
  if(A_GL)
    # Later assignments win in env(1): the GL platform replaces offscreen.
    list(APPEND emulator "QT_QPA_PLATFORM=xcb" "LIBGL_ALWAYS_SOFTWARE=1" "${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh")
  endif()
  set_target_properties(${A_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  set(fixture_properties "")
  if(A_FIXTURE)
    set(fixture_properties FIXTURES_REQUIRED ${A_FIXTURE})
  endif()
  gtest_discover_tests(${A_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${A_NAME}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT 900 COST ${A_COST} ${fixture_properties})
endfunction()

# ql_tests_fixture(<tests target> <case regex> <fixture>)
# Only the cases of <tests target> whose names (suite.case) match <case regex>
# require <fixture> (ql_tests' FIXTURE makes every case require it). The
# cases are discovered when CTest starts, so the property is set then, by a
# script CTest includes after the target's discovered tests, which list their
# names in <tests target>_TESTS.
function(ql_tests_fixture target regex fixture)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_needs_${fixture}.cmake")
  file(WRITE ${script}
    "foreach(t IN LISTS ${target}_TESTS)\n"
    "  if(t MATCHES [==[^${target}\\.${regex}]==])\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES FIXTURES_REQUIRED ${fixture})\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
