# Warnings for every target of ours; CI makes them errors (LIFTWRIGHT_WERROR=ON).
option(LIFTWRIGHT_WERROR "Treat compiler warnings as errors" $ENV{LIFTWRIGHT_WERROR})
add_library(lw_compiler_options INTERFACE)
add_library(lw::compiler_options ALIAS lw_compiler_options)
target_compile_options(lw_compiler_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers
  $<$<BOOL:${LIFTWRIGHT_WERROR}>:-Werror>
  # __FILE__ (GoogleTest's messages, the thread checks) names a source from the repository's root,
  # so that a source's preprocessed text, and its compiler cache entry, are the same in every clone.
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

# LLVM's linker where present: it links a test executable in a third of the time of GNU ld.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld LIFTWRIGHT_HAVE_LLD)
if(LIFTWRIGHT_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# liftwright_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]) makes lw::<name> from a
# folder. DEPS are what its public headers need; PRIVATE_DEPS only its sources.
function(liftwright_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(lw_${name} STATIC ${ARG_SOURCES})
  add_library(lw::${name} ALIAS lw_${name})
  target_include_directories(lw_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(lw_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} lw::compiler_options)
endfunction()

# liftwright_executable(<target> <sources...>): an executable of ours, with our warnings (and, in a
# ThreadSanitizer build, its suppressions for libraries built without it).
function(liftwright_executable target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE lw::compiler_options)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    set(suppressions ${PROJECT_SOURCE_DIR}/cmake/ThreadSanitizerSuppressions.cpp)
    target_sources(${target} PRIVATE ${suppressions})
    set_source_files_properties(${suppressions} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# Test sources are glue around the code under test: they build unoptimised in every preset (the
# libraries keep their preset's optimisation, -O1 under AddressSanitizer too) on one precompiled
# header of the test frameworks, made once for all test executables (lw_testprefix in
# tests/support); together this halves their compile time.
function(liftwright_test_flags target)
  # -pthread: some libraries under test bring it (it defines _REENTRANT), and the header must match.
  target_compile_options(${target} PRIVATE -O0 -pthread -Winvalid-pch)
  if(NOT target STREQUAL lw_testprefix)
    target_precompile_headers(${target} REUSE_FROM lw_testprefix)
  endif()
endfunction()

# Where the tests' devices are registered (see DeviceRegistry): never the user's own state folder.
set(LIFTWRIGHT_TEST_STATE ${CMAKE_BINARY_DIR}/test-state)

# liftwright_test(<name> [LIBS ...]) makes one test executable from every *.cpp in the
# calling folder and registers its cases with CTest.
function(liftwright_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  liftwright_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} lw::testsupport lw::testmain GTest::gmock)
  liftwright_test_flags(test_${name})
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${name} ENVIRONMENT XDG_STATE_HOME=${LIFTWRIGHT_TEST_STATE})
endfunction()

# liftwright_fuzzer(<name> SOURCES ... [DEPS ...]) makes a libFuzzer target (asan preset). Its
# seed corpus is the folder corpus/<name> beside the calling CMakeLists.txt; scripts/fuzz runs every
# target listed in the build's fuzzers.txt.
function(liftwright_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} lw::compiler_options)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY LIFTWRIGHT_FUZZERS
               "${name} $<TARGET_FILE:${name}> ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
endfunction()
