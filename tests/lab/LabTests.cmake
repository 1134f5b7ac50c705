# mrv_lab_fixture(<tests source dir> <tests binary dir> <test target>)
# Makes sure every discovered "Lab*" test case of the target requires the lab
# fixture (scripts/lab up before, down after) and holds the lab's resource
# lock, so lab tests never run without the lab or beside each other. The
# target's test lists are read when ctest runs.
function(mrv_lab_fixture source_dir binary_dir target)
  set(wrapper ${binary_dir}/${target}_lab_fixture.cmake)
  file(WRITE ${wrapper}
    "set(MRV_LAB_TEST_LISTS \"${binary_dir}/${target}*_tests.cmake\")\n"
    "include(\"${CMAKE_SOURCE_DIR}/tests/lab/LabFixture.ctest.cmake\")\n")
  set_property(DIRECTORY ${source_dir} APPEND PROPERTY TEST_INCLUDE_FILES ${wrapper})
endfunction()
