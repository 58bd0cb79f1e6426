# The functions every folder uses. Conventions, applied without further work
# to any new folder under src/, tests/ or bench/:
#   - src/<folder>      -> static library dikto_<folder>            (dikto_library)
#   - tests/<folder>    -> GoogleTest program test_<folder>          (dikto_test)
#   - tests/support/*.cpp        -> dikto_testsupport, linked by the tests that name it
#   - tests/support/<sub>/*.cpp  -> dikto_testsupport_<sub>: helpers too costly to build
#                                   into every test program (the WebSocket fake)
#   - bench/<folder>    -> Google Benchmark programs                 (dikto_bench)
# Libraries and test programs reuse one precompiled header each (below), so
# standard, fmt, nlohmann, Boost.Asio and GoogleTest headers are parsed once
# per build tree. Configure with -DDIKTO_PCH=OFF to check that every file
# includes what it uses.

option(DIKTO_PCH "Build with precompiled headers" ON)
# Unity builds: each library and test program is compiled as a few large
# translation units (DIKTO_UNITY_BATCH sources each) instead of one per file,
# so the headers and templates they share are compiled once per batch: it
# halves the CPU time of the build. The sources of a target therefore share
# one namespace scope: file-local names (anonymous namespaces, statics) must
# not clash across them. -DDIKTO_UNITY_BATCH=0 puts each target in a single
# batch and shows every clash at once; -DDIKTO_UNITY=OFF compiles file by file.
option(DIKTO_UNITY "Compile libraries and tests in batches of sources" ON)
set(DIKTO_UNITY_BATCH 8 CACHE STRING "Sources per unity translation unit")
# Test sources instantiate the same GoogleTest, fixture and library templates
# over and over: batches twice as large cut a test program's compile time by a
# quarter, while the libraries keep smaller batches for incremental builds.
set(DIKTO_TEST_UNITY_BATCH 16 CACHE STRING "Sources per unity translation unit of a test program")

# dikto_unity(<target> [batch]): compiles the target in batches (of
# DIKTO_UNITY_BATCH sources unless given). Sources that include
# Xlib or the accessibility library are compiled on their own: their macros
# (Status, Window, None, Bool, TRUE, MIN...) would change the meaning of the
# sources after them.
function(dikto_unity target)
  if(NOT DIKTO_UNITY)
    return()
  endif()
  set(batch ${DIKTO_UNITY_BATCH})
  if(ARGC GREATER 1 AND DIKTO_UNITY_BATCH GREATER 0)
    set(batch ${ARGV1})
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  # A batch includes its sources, so GCC takes them for headers and warns of
  # every header type holding a type of their anonymous namespaces.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  get_target_property(srcs ${target} SOURCES)
  foreach(src ${srcs})
    if(src MATCHES "\\.(cpp|c)$" AND EXISTS ${src})
      file(STRINGS ${src} xlib REGEX "#include [<\"](X11/|atspi/|.*x11_display\\.hpp)" LIMIT_COUNT 1)
      if(xlib)
        set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# Headers that our own code never changes and many files use.
set(DIKTO_PCH_LIBRARY_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdlib> <cstring>
  <expected> <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span>
  <string> <string_view> <thread> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/use_awaitable.hpp>)
set(DIKTO_PCH_TEST_HEADERS ${DIKTO_PCH_LIBRARY_HEADERS}
  <condition_variable> <fstream> <future> <random> <gtest/gtest.h> <gmock/gmock.h>)

# ccache takes compiles that use a precompiled header only with these
# relaxations (otherwise it passes them through uncached, which is correct but
# slow). A ccache launcher set by the environment or the cache gets them.
foreach(lang C CXX)
  set(launcher "${CMAKE_${lang}_COMPILER_LAUNCHER}")
  if(NOT launcher AND DEFINED ENV{CMAKE_${lang}_COMPILER_LAUNCHER})
    set(launcher "$ENV{CMAKE_${lang}_COMPILER_LAUNCHER}")
  endif()
  list(LENGTH launcher launcher_length)
  if(launcher_length EQUAL 1 AND launcher MATCHES "(^|/)ccache$")
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${launcher})
  endif()
endforeach()

function(dikto_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>)
endfunction()

# dikto_reuse_pch(<target> <library|test>)
# Makes the target reuse the precompiled header of its kind, built by the
# object library dikto_pch_<kind> with the same flags: position-independent
# for static libraries, PIE for programs, and the usage requirements (fmt's
# and GoogleTest's definitions, -pthread) that every library and test has.
function(dikto_reuse_pch target kind)
  if(NOT DIKTO_PCH)
    return()
  endif()
  set(owner dikto_pch_${kind})
  if(NOT TARGET ${owner})
    set(source ${CMAKE_BINARY_DIR}/pch/${owner}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Builds the precompiled header shared by the ${kind} targets.\n")
    add_library(${owner} OBJECT ${source})
    target_link_libraries(${owner} PRIVATE
      Threads::Threads fmt::fmt nlohmann_json::nlohmann_json Boost::headers)
    if(kind STREQUAL "test")
      target_link_libraries(${owner} PRIVATE GTest::gmock GTest::gtest)
      # Programs are compiled as PIE, which an object library is not by default.
      set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${owner} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
      dikto_test_options(${owner})
      target_precompile_headers(${owner} PRIVATE ${DIKTO_PCH_TEST_HEADERS})
    else()
      target_precompile_headers(${owner} PRIVATE ${DIKTO_PCH_LIBRARY_HEADERS})
    endif()
    dikto_warnings(${owner})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# dikto_library(<folder> [DEPS targets...] [EXCLUDE subfolders...])
# Builds every .cpp below src/<folder> into the static library dikto_<folder>,
# leaving out the listed subfolders (libraries of their own).
function(dikto_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/src/${folder}/*.c)
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/src/${folder}/${sub}/")
  endforeach()
  if(NOT srcs)
    # A folder with headers only so far.
    add_library(dikto_${folder} INTERFACE)
    target_include_directories(dikto_${folder} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(dikto_${folder} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(dikto_${folder} STATIC ${srcs})
  target_include_directories(dikto_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(dikto_${folder} PUBLIC ${ARG_DEPS})
  dikto_warnings(dikto_${folder})
  dikto_reuse_pch(dikto_${folder} library)
  dikto_unity(dikto_${folder})
endfunction()

# Compile settings of test programs and their precompiled header. In the
# sanitizer build the test code itself is compiled without optimisation and
# without debug information, and without UBSan's null-pointer and alignment
# checks (which instrument every member access of GoogleTest's macros); the
# libraries under test keep all of them. Together this cuts the cost of
# compiling a test file by more than half. Test code still runs under ASan
# (which also reports a null dereference) and the rest of UBSan, and failures
# still name their file and line (GoogleTest's own). The libraries themselves
# are compiled at -Og by the sanitizer preset: with ASan and UBSan, that is a
# quarter cheaper than -O1 (and than -O0, whose unoptimised code gives the
# instrumentation more to do) and runs the tests about as fast.
function(dikto_test_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0 -g0>)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=null,alignment)
  endif()
  target_compile_definitions(${target} PRIVATE
    DIKTO_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    DIKTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# dikto_test(<folder> [DEPS targets...] [EXCLUDE subfolders...] [NAME name LIBRARY target]
#            [SHARDS n])
# One GoogleTest executable per library: every .cpp below tests/<folder>,
# except those of the excluded subfolders. NAME and LIBRARY name a program of
# a library that lives in a subfolder (test_<folder> and dikto_<folder> by
# default).
#
# ctest runs the program as one process that runs all its tests (starting a
# sanitizer program costs half a second, more than most tests), or, with
# SHARDS n, as n processes that each run every n-th test (GoogleTest's
# sharding), so that a long program does not hold up `ctest -j`. The ctest
# tests are named after the program (test_stt, or test_stt[1/4] ...); a
# failing one shows the program's output, where GoogleTest names each failing
# test with its messages and lists them at the end. Every test must pass
# whichever tests ran before it in the same process.
function(dikto_test folder)
  cmake_parse_arguments(ARG "" "NAME;LIBRARY;SHARDS" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/tests/${folder}/${sub}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  set(name test_${folder})
  if(ARG_NAME)
    set(name ${ARG_NAME})
  endif()
  set(library dikto_${folder})
  if(ARG_LIBRARY)
    set(library ${ARG_LIBRARY})
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${library} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  dikto_test_options(${name})
  dikto_warnings(${name})
  dikto_reuse_pch(${name} test)
  dikto_unity(${name} ${DIKTO_TEST_UNITY_BATCH})
  dikto_add_test_runs(${name} ${folder} "${ARG_SHARDS}")
endfunction()

# The ctest tests of one test program: one process, or one per shard.
function(dikto_add_test_runs name label shards)
  if(NOT shards OR shards LESS 2)
    add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${name}.xml)
    set_tests_properties(${name} PROPERTIES LABELS ${label})
    return()
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(test "${name}[${number}/${shards}]")
    add_test(NAME ${test} COMMAND ${name}
             --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${name}-${number}.xml)
    set_tests_properties(${test} PROPERTIES LABELS ${label}
                         ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# dikto_bench(<name> <source> [DEPS targets...]): a Google Benchmark executable.
function(dikto_bench name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  dikto_warnings(${name})
  if(DIKTO_BUILD_TESTS)
    # The test build only checks that the benchmarks still build (nobody runs
    # them there), so they are compiled the cheapest way.
    target_compile_options(${name} PRIVATE -O0 -g0 -fno-sanitize=all)
  endif()
endfunction()
