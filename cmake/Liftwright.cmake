# liftwright_library(<name> SOURCES ... [DEPS ...]) makes lw::<name> from a folder.
function(liftwright_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(lw_${name} STATIC ${ARG_SOURCES})
  add_library(lw::${name} ALIAS lw_${name})
  target_include_directories(lw_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(lw_${name} PUBLIC ${ARG_DEPS})
endfunction()

# liftwright_test(<name> [LIBS ...]) makes one test executable from every *.cpp in the
# calling folder and registers its cases with CTest.
function(liftwright_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/ThreadSuppressions.cpp)
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} lw::testsupport GTest::gtest_main GTest::gmock)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()
