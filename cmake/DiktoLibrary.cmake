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
endfunction()

function(dikto_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>)
endfunction()

# dikto_test(<folder> [DEPS targets...])
# One GoogleTest executable per library: every .cpp below tests/<folder>.
function(dikto_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(name test_${folder})
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE dikto_${folder} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    DIKTO_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    DIKTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  dikto_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS ${folder})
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
endfunction()
