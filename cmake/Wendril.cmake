# One static library per source folder; every .cpp in the folder belongs to it.
function(wendril_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|qrc)$")
  if(sources)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# One test executable per test folder, every .cpp in it; tests are discovered one by one.
# Tests whose file name ends in X11Tests.cpp need a display, a session bus and the
# accessibility bus: they go into a second executable run under tests/support/with-x11.sh.
function(wendril_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(unit ${all})
  set(x11 ${all})
  list(FILTER unit EXCLUDE REGEX "(X11|Pulse)Tests\\.cpp$")
  list(FILTER x11 INCLUDE REGEX "(X11|Pulse)Tests\\.cpp$")
  list(FILTER unit EXCLUDE REGEX "\\.h$")
  if(unit)
    add_executable(${name}_tests ${unit})
    target_link_libraries(${name}_tests PRIVATE wendril_test_support ${ARG_LIBS})
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;ASAN_OPTIONS=detect_leaks=1"
      TIMEOUT 300)
  endif()
  if(x11)
    add_executable(${name}_x11_tests ${x11})
    target_link_libraries(${name}_x11_tests PRIVATE wendril_test_support ${ARG_LIBS})
    add_test(NAME ${name}_x11_tests
      COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-x11.sh $<TARGET_FILE:${name}_x11_tests>)
    # Its own X server, buses and sound server run beside it: ctest counts it as two jobs, so a
    # small machine is not handed more of them at once than it can run.
    set_tests_properties(${name}_x11_tests PROPERTIES TIMEOUT 600 PROCESSORS 2
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  endif()
endfunction()
