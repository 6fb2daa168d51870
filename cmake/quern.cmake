include(GoogleTest)
find_package(GTest REQUIRED)

# Shared compile settings for every target of the repository.
add_library(quern_warnings INTERFACE)
# Designated initializers that leave members at their defaults are intended, not a slip.
target_compile_options(quern_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(QUERN_WERROR)
  target_compile_options(quern_warnings INTERFACE -Werror)
endif()

if(QUERN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Debug information: "full" (-g, the build type's own), or "lines" (-g1: function names and line
# tables only), which is what backtraces and sanitizer reports use and compiles in about a third
# less time at -O2. CI builds with "lines" (see the Makefile).
set(QUERN_DEBUG_INFO "full" CACHE STRING "Debug information: full (-g) or lines (-g1)")
set_property(CACHE QUERN_DEBUG_INFO PROPERTY STRINGS full lines)
if(QUERN_DEBUG_INFO STREQUAL "lines")
  add_compile_options(-g1)  # after the build type's -g, so it wins
elseif(NOT QUERN_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "QUERN_DEBUG_INFO is full or lines, not '${QUERN_DEBUG_INFO}'")
endif()

# Linking the test programs takes the default linker several times longer than mold or lld; the
# first of them that is installed is used (QUERN_FAST_LINKER=OFF keeps the default).
option(QUERN_FAST_LINKER "Link with mold or lld when one is installed" ON)
if(QUERN_FAST_LINKER)
  include(CheckLinkerFlag)
  foreach(linker mold lld)
    check_linker_flag(CXX -fuse-ld=${linker} QUERN_HAVE_LINKER_${linker})
    if(QUERN_HAVE_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endforeach()
endif()

# Unity builds. A target marked UNITY compiles its sources in batches, each batch one translation
# unit, so what the files share (the JSON library, the test framework, the project's headers) is
# parsed, instantiated and compiled once per batch instead of once per file. The files of a batch
# share one scope: names in their anonymous namespaces must not clash. A file that cannot share
# (or that GCC would warn about as an included file, -Wsubobject-linkage) stays on its own:
#   set_source_files_properties(file.cc PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# -DQUERN_UNITY=OFF compiles every file on its own, e.g. for the finest incremental rebuilds.
option(QUERN_UNITY "Compile the targets marked UNITY as unity builds" ON)
function(quern_unity target)
  if(QUERN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  endif()
endfunction()

# quern_library(NAME folder-target [UNITY] SOURCES ... DEPS ...): a static library whose headers
# are included by their path from the repository root ("runtime/util/error.h").
function(quern_library name)
  cmake_parse_arguments(ARG "UNITY" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE quern_warnings ${ARG_PRIVATE_DEPS})
  if(ARG_UNITY)
    quern_unity(${name})
  endif()
endfunction()

# quern_test(NAME [UNITY] SOURCES ... DEPS ...): one gtest executable registered with ctest.
function(quern_test name)
  cmake_parse_arguments(ARG "UNITY" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_UNITY)
    quern_unity(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main quern_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QUERN_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUERN_BINARY_DIR=${PROJECT_BINARY_DIR};QUERN_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
               TIMEOUT ${ARG_TIMEOUT})
endfunction()

# quern_bench(NAME SOURCES ... DEPS ...): the benchmark program bench/bin/bench-NAME, which
# bench/run.sh runs; it prints one line per measurement, `bench=NAME key=value ...`.
function(quern_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench-${name} ${ARG_SOURCES})
  target_link_libraries(bench-${name} PRIVATE ${ARG_DEPS} quern_warnings)
  target_include_directories(bench-${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_compile_definitions(bench-${name} PRIVATE QUERN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
                                                   QUERN_BIN_DIR="${PROJECT_BINARY_DIR}/bin")
  set_target_properties(bench-${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench/bin)
endfunction()
