# Read by ctest after the discovered test lists of one test executable
# (MRV_LAB_TEST_LISTS is their file pattern): every "Lab*" case gets the lab
# fixture and the lab's resource lock.
file(GLOB _mrv_lists ${MRV_LAB_TEST_LISTS})
foreach(_mrv_list IN LISTS _mrv_lists)
  file(STRINGS "${_mrv_list}" _mrv_lines REGEX "^add_test\\(\\[=+\\[Lab")
  foreach(_mrv_line IN LISTS _mrv_lines)
    if(_mrv_line MATCHES "^add_test\\(\\[(=+)\\[(Lab[^]]*)\\]")
      set_tests_properties("${CMAKE_MATCH_2}" PROPERTIES FIXTURES_REQUIRED lab RESOURCE_LOCK lab)
    endif()
  endforeach()
endforeach()
