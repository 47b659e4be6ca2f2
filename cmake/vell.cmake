# Helpers that keep each folder's CMakeLists.txt to a line or two.
#
# Includes are rooted at the repository: #include "engine/zek/stream.h".

# vell_module(NAME [DEPS libs...] [EXCLUDE regex...])
# A static library of every .cpp/.c below the current folder.
function(vell_module name)
  cmake_parse_arguments(M "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS M_EXCLUDE)
    list(FILTER src EXCLUDE REGEX "${ex}")
  endforeach()
  if(src)
    add_library(${name} STATIC ${src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# vell_tests(AREA LIBS libs...)
# One GoogleTest program per *_test.cpp in the current folder.
function(vell_tests area)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t IN LISTS tests)
    get_filename_component(n ${t} NAME_WE)
    set(exe ${area}_${n})
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${T_LIBS} vell_test_support vell_test_env GTest::gtest GTest::gmock GTest::gtest_main)
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # ctest names start with the area ("zek.PackTest.IndexShapes"), so that
    # `ctest -R '^zek\.'` runs one area.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
                         TEST_PREFIX "${area}."
                         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                         PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# vell_benchmarks(AREA LIBS libs...)
# One Google Benchmark program per *_bench.cpp; the target "bench" runs them all.
function(vell_benchmarks area)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(b IN LISTS benches)
    get_filename_component(n ${b} NAME_WE)
    set(exe bench_${area}_${n})
    add_executable(${exe} ${b})
    target_link_libraries(${exe} PRIVATE ${B_LIBS} benchmark::benchmark)
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    add_custom_target(run_${exe} COMMAND ${exe} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bench USES_TERMINAL DEPENDS ${exe})
    add_dependencies(bench run_${exe})
  endforeach()
endfunction()

# vell_fuzzers(AREA [HANG seconds] [MALLOC_MB mb] LIBS libs...)
# One libFuzzer program per *_fuzz.cpp; each runs as a test over its seed
# corpus fuzz/corpus/<name>/ (and its dictionary fuzz/corpus/<name>.dict
# when there is one) for a few seconds. HANG: the longest one input may run
# (10 s unless given); MALLOC_MB: the largest single allocation (none
# unless given; libFuzzer's own default is the RSS limit).
set(VELL_FUZZ_SECONDS 5 CACHE STRING "seconds each fuzz target runs in the test command")
function(vell_fuzzers area)
  cmake_parse_arguments(F "" "HANG;MALLOC_MB" "LIBS" ${ARGN})
  if(NOT F_HANG)
    set(F_HANG 10)
  endif()
  set(limits -timeout=${F_HANG} -rss_limit_mb=2048)
  if(F_MALLOC_MB)
    list(APPEND limits -malloc_limit_mb=${F_MALLOC_MB})
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(f IN LISTS fuzzers)
    get_filename_component(n ${f} NAME_WE)
    add_executable(${n} ${f})
    target_link_libraries(${n} PRIVATE ${F_LIBS})
    target_link_options(${n} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(fuzz_all ${n})
    set(work ${CMAKE_BINARY_DIR}/fuzz/corpus/${n})
    set(seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${n})
    file(MAKE_DIRECTORY ${work} ${seeds})
    set(dict)
    if(EXISTS ${PROJECT_SOURCE_DIR}/fuzz/corpus/${n}.dict)
      set(dict -dict=${PROJECT_SOURCE_DIR}/fuzz/corpus/${n}.dict)
    endif()
    add_test(NAME ${area}.${n}
             COMMAND ${n} -max_total_time=${VELL_FUZZ_SECONDS} ${limits} ${dict}
                     -print_final_stats=0 ${work} ${seeds}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    set_tests_properties(${area}.${n} PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()
