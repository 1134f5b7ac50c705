# mrv_lab_fixture(<test target>)
# Makes sure every discovered "Lab*" test case of the target requires the lab
# fixture (scripts/lab up before, down after) and holds the lab's resource
# lock, so lab tests never run without the lab or beside each other.
function(mrv_lab_fixture target)
  set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/${target}_lab_fixture.cmake)
  file(WRITE ${wrapper}
    "set(MRV_LAB_TEST_LISTS \"${CMAKE_CURRENT_BINARY_DIR}/${target}*_tests.cmake\")\n"
    "include(\"${CMAKE_SOURCE_DIR}/tests/lab/LabFixture.ctest.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${wrapper})
endfunction()
