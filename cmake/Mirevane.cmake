# Helpers shared by every folder's CMakeLists.txt.

# mrv_layer_files(<library> <sources-var> <headers-var>)
# The .cpp and .h files of a library as cmake/Layers.txt gives them. A line
# with "files" patterns takes what they match (less what an earlier such line
# took); a line without takes its folder and its subfolders ("<library>/*")
# less every file that a "files" line took, so a library of a few units can
# sit above the folder it shares (the engine's Qt widgets above the headless
# engine). Lines of a library's parts ("<library>/<folder>") make no target.
function(mrv_layer_files library out_sources out_headers)
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/Layers.txt lines)
  set(explicit_claimed "")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    separate_arguments(words UNIX_COMMAND "${line}")
    list(POP_FRONT words name)
    if(name MATCHES "/")
      continue() # a part of a library: the same target, ordered by scripts/check-includes
    endif()
    list(APPEND names ${name})
    set(patterns "")
    set(mode "")
    foreach(w IN LISTS words)
      if(w STREQUAL "files" OR w STREQUAL "uses")
        set(mode ${w})
      elseif(mode STREQUAL "files")
        list(APPEND patterns ${w})
      endif()
    endforeach()
    set(matched "")
    if(patterns)
      foreach(p IN LISTS patterns)
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${p})
        list(APPEND matched ${found})
      endforeach()
      if(explicit_claimed)
        list(REMOVE_ITEM matched ${explicit_claimed})
      endif()
      list(APPEND explicit_claimed ${matched})
      set(files_${name} ${matched})
      set(explicit_${name} TRUE)
    endif()
  endforeach()
  if(NOT library IN_LIST names)
    message(FATAL_ERROR "${library} is not declared in cmake/Layers.txt")
  endif()
  if(explicit_${library})
    set(matched ${files_${library}})
  else()
    file(GLOB_RECURSE matched CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${library}/*)
    if(explicit_claimed)
      list(REMOVE_ITEM matched ${explicit_claimed})
    endif()
  endif()
  set(sources ${matched})
  set(headers ${matched})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(FILTER headers INCLUDE REGEX "\\.h$")
  set(${out_sources} ${sources} PARENT_SCOPE)
  set(${out_headers} ${headers} PARENT_SCOPE)
endfunction()

# mrv_folder_library(<library> [DEPS target...] [PRIVATE_DEPS target...]
#                    [PUBLIC_LIBS lib...] [EXTRA_SOURCES src...])
# Builds the files cmake/Layers.txt gives the library into the static
# library mrv_<library>. DEPS are the libraries its headers include,
# PRIVATE_DEPS those only its sources include. Its headers are reachable
# only through the target: they are linked into an include folder of its
# own (build/include/mrv_<library>/<Folder>/...), which is all the target
# publishes, so a library sees the headers of what it names and no others.
function(mrv_folder_library library)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;PUBLIC_LIBS;EXTRA_SOURCES" ${ARGN})
  mrv_layer_files(${library} sources headers)
  if(NOT sources)
    # A library whose units are still to come: an empty library keeps the
    # dependency lists of the others valid.
    set(sources ${CMAKE_BINARY_DIR}/generated/empty_${library}.cpp)
    file(WRITE ${sources} "// no units yet\n")
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/mrv_${library})
  file(REMOVE_RECURSE ${root})
  foreach(h IN LISTS headers)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${h})
    get_filename_component(dir ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${h} ${root}/${rel} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${root})
  add_library(mrv_${library} STATIC ${sources} ${headers} ${ARG_EXTRA_SOURCES})
  target_include_directories(mrv_${library} PUBLIC ${root})
  target_link_libraries(mrv_${library} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC_LIBS} Threads::Threads
    PRIVATE ${ARG_PRIVATE_DEPS})
  mrv_source_warnings(mrv_${library})
endfunction()

# mrv_source_warnings(<target>)
# With MRV_WERROR on (the default preset, which CI builds too) the program's
# own sources also build with -Wshadow, and every warning there is an error.
# Tests, generators, the resource objects and the other presets (sanitizers,
# clang) keep -Wall -Wextra as warnings.
function(mrv_source_warnings target)
  if(MRV_WERROR)
    target_compile_options(${target} PRIVATE -Wshadow -Werror)
  endif()
endfunction()

# mrv_gui_session(<test executable>)
# CTest runs the executable, for discovery and for each test, in a session of
# its own (tests/support/gui-session: a virtual X server on a display it
# picks itself, a private session bus and runtime folder), so that window
# tests pass or fail alike with or without a desktop session around them.
function(mrv_gui_session exe)
  find_program(MRV_XVFB Xvfb)
  find_program(MRV_DBUS_RUN_SESSION dbus-run-session)
  if(MRV_XVFB AND MRV_DBUS_RUN_SESSION)
    set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/gui-session)
  endif()
endfunction()

# mrv_folder_tests(<Folder> [DEPS target...] [TIMEOUT seconds])
# Builds every .cpp of tests/<Folder> into test_<Folder> and registers its
# test cases with CTest. Suites whose name starts with "Lab" get the label
# "lab" (and need the lab fixture), "Peer" the label "peer", "Gui" the label
# "gui"; every other suite is "unit". GUI runs the executable in a session
# of its own (mrv_gui_session) for the folders whose tests open windows.
function(mrv_folder_tests folder)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe test_${folder})
  add_executable(${exe} ${sources})
  if(TARGET mrv_tests)
    add_dependencies(mrv_tests ${exe})
  endif()
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE mrv_testsupport ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    MRV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MRV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(ARG_GUI)
    mrv_gui_session(${exe})
  endif()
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
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/include/mrv_Base)
  if(generators)
    add_dependencies(${target} ${generators})
  endif()
endfunction()
