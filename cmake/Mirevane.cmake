# Helpers shared by every folder's CMakeLists.txt.

# mrv_folder_library(<Folder> [DEPS target...] [PUBLIC_LIBS lib...])
# Builds every .cpp of src/<Folder> into the static library mrv_<Folder>.
function(mrv_folder_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_LIBS;EXTRA_SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
  if(NOT sources)
    # A folder whose units are still to come: an empty library keeps the
    # dependency lists of the others valid.
    set(sources ${CMAKE_BINARY_DIR}/generated/empty_${folder}.cpp)
    file(WRITE ${sources} "// no units yet\n")
  endif()
  add_library(mrv_${folder} STATIC ${sources} ${headers} ${ARG_EXTRA_SOURCES})
  target_include_directories(mrv_${folder} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(mrv_${folder} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC_LIBS} Threads::Threads)
endfunction()

# mrv_folder_tests(<Folder> [DEPS target...] [TIMEOUT seconds])
# Builds every .cpp of tests/<Folder> into test_<Folder> and registers its
# test cases with CTest. Suites whose name starts with "Lab" get the label
# "lab" (and need the lab fixture), "Peer" the label "peer", "Gui" the label
# "gui"; every other suite is "unit".
function(mrv_folder_tests folder)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe test_${folder})
  add_executable(${exe} ${sources})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE mrv_testsupport ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    MRV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MRV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${exe} TEST_FILTER "-Lab*:Peer*:Gui*" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit TIMEOUT ${ARG_TIMEOUT})
  gtest_discover_tests(${exe} TEST_FILTER "Peer*" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS peer TIMEOUT ${ARG_TIMEOUT})
  gtest_discover_tests(${exe} TEST_FILTER "Lab*" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS lab TIMEOUT ${ARG_TIMEOUT} FIXTURES_REQUIRED lab RESOURCE_LOCK lab)
  gtest_discover_tests(${exe} TEST_FILTER "Gui*" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS gui TIMEOUT ${ARG_TIMEOUT})
endfunction()

# mrv_embed_resources(<target> <dir>)
# Turns every file below <dir> into an entry of the resource registry. An
# entry's name is the file name without its extension, in upper case
# ("resources/LANGUAGES.txt" is "LANGUAGES"). Files that generators make at
# build time join them: a generator appends its output to the global property
# MRV_GENERATED_RESOURCES and its target to MRV_GENERATED_RESOURCE_TARGETS.
function(mrv_embed_resources target dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
  list(FILTER files EXCLUDE REGEX "/(README|\\.)[^/]*$")
  get_property(generated GLOBAL PROPERTY MRV_GENERATED_RESOURCES)
  get_property(generators GLOBAL PROPERTY MRV_GENERATED_RESOURCE_TARGETS)
  list(APPEND files ${generated})
  set(out ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND mrv_embed ${out} ${files}
    DEPENDS mrv_embed ${files} ${generators}
    COMMENT "Embedding resources"
    VERBATIM)
  add_library(${target} OBJECT ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  if(generators)
    add_dependencies(${target} ${generators})
  endif()
endfunction()
