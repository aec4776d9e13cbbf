# pellory_discover_tests(<program> [WORKING_DIRECTORY <dir>] [DISCOVERY_TIMEOUT <seconds>]
#                        [PROPERTIES <name> <value>...])
#
# Registers the GoogleTest cases of <program> with ctest in groups: one ctest test runs up to
# PELLORY_TEST_GROUP cases of one suite in one process, so a test run starts a few hundred
# processes instead of one per case (each start and leak check at exit costs a fraction of a
# second under the sanitizers). The cases are listed when ctest starts, from the program then
# built, through the program's CROSSCOMPILING_EMULATOR when it has one. A group is named after
# its suite ("Suite", or "Suite[2/3]" when the suite is split); its output names every case. A
# TIMEOUT among the PROPERTIES bounds one case: the group gets it once per case it runs.
# Skipped cases are reported by scripts/test_summary.sh from GoogleTest's own output.
set(PELLORY_TEST_GROUP 8 CACHE STRING "Most GoogleTest cases one ctest test runs in one process")
set(_pellory_test_groups_script "${CMAKE_CURRENT_LIST_DIR}/test_groups_add.cmake")

function(pellory_discover_tests program)
  cmake_parse_arguments(D "" "WORKING_DIRECTORY;DISCOVERY_TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT D_WORKING_DIRECTORY)
    set(D_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT D_DISCOVERY_TIMEOUT)
    set(D_DISCOVERY_TIMEOUT 60)
  endif()
  # Each property name and value as a bracket argument, so regular expressions and paths pass
  # through unchanged.
  set(_props "")
  foreach(_item IN LISTS D_PROPERTIES)
    string(APPEND _props " [==[${_item}]==]")
  endforeach()
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/${program}_groups_include.cmake")
  set(_tests "${CMAKE_CURRENT_BINARY_DIR}/${program}_groups.cmake")
  set(_emulator "$<TARGET_PROPERTY:${program},CROSSCOMPILING_EMULATOR>")
  file(GENERATE OUTPUT "${_include}" CONTENT
"set(_exe [==[$<TARGET_FILE:${program}>]==])
if(EXISTS \"\${_exe}\")
  if(NOT EXISTS [==[${_tests}]==] OR \"\${_exe}\" IS_NEWER_THAN [==[${_tests}]==]
     OR [==[${_include}]==] IS_NEWER_THAN [==[${_tests}]==])
    set(TEST_PROGRAM \"\${_exe}\")
    set(TEST_NAME [==[${program}]==])
    set(TEST_EMULATOR [==[${_emulator}]==])
    set(TEST_WORKING_DIRECTORY [==[${D_WORKING_DIRECTORY}]==])
    set(TEST_DISCOVERY_TIMEOUT ${D_DISCOVERY_TIMEOUT})
    set(TEST_GROUP ${PELLORY_TEST_GROUP})
    set(TEST_PROPERTIES${_props})
    set(TEST_OUTPUT [==[${_tests}]==])
    include([==[${_pellory_test_groups_script}]==])
  endif()
  include([==[${_tests}]==])
else()
  add_test([==[${program}_NOT_BUILT]==] [==[${program}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()
