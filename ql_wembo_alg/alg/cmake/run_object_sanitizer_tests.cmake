# Address- and leak-sanitizer run of the run-object and clean-up queue tests.
# The test code is instrumented; the sanitizer's allocator replaces malloc and
# free for the whole process, so leaks and double frees inside the library are
# caught as well (reads of freed memory only where instrumented code makes them).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_executable(wembo_run_object_asan_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/MappingProcess_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/BoundedQueue_test.cpp)
  target_compile_options(wembo_run_object_asan_tests PRIVATE -fsanitize=address -fno-omit-frame-pointer)
  # Eigen stops trusting glibc's malloc alignment under ASan and would then free
  # the library's (uninstrumented) allocations with its own offset scheme.
  target_compile_definitions(wembo_run_object_asan_tests PRIVATE EIGEN_MALLOC_ALREADY_ALIGNED=1)
  target_link_options(wembo_run_object_asan_tests PRIVATE -fsanitize=address)
  target_link_libraries(wembo_run_object_asan_tests PRIVATE wembo_refine GTest::gtest GTest::gtest_main pthread)
  add_test(NAME wembo_run_object_asan_tests COMMAND wembo_run_object_asan_tests)
  set_tests_properties(wembo_run_object_asan_tests PROPERTIES
    ENVIRONMENT "LANG=;LC_ALL=;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0" TIMEOUT 900)
endif()
