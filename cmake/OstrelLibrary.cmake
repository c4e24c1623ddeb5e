# One static library per folder under src/, named ostrel_<folder> with the alias Ostrel::<folder>.
# Its public headers are included as "<folder>/Header.h".
function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()  # a folder whose first sources are still being written
  endif()
  add_library(ostrel_${name} STATIC ${ARG_SOURCES})
  add_library(Ostrel::${name} ALIAS ostrel_${name})
  target_include_directories(ostrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ostrel_${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# One unit-test program per folder under tests/; its cases carry the label "unit".
function(ostrel_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endfunction()
