include(GoogleTest)

# In the default build test code is compiled without optimisation: it runs once per build, so
# compile time beats run time; the code under test keeps its libraries' optimisation.
function(tarvenel_test_code target)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
endfunction()

# A test program's sources are small next to the gtest, nlohmann and store headers that each one
# parses and the templates that each one instantiates: compiled a batch at a time, they share that
# work. So helpers in a test file's anonymous namespace must not share a name with another file's
# of the same program (a shared helper goes into a header of the tests instead).
function(tarvenel_test_unity target)
    if(TARVENEL_TEST_UNITY)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TARVENEL_TEST_UNITY_BATCH})
    endif()
endfunction()

# A test's TIMEOUT only stops one that hangs: whether it passes is the tests' own waits' to say,
# and those stretch on a busy machine (tests/support/waits.hpp, web/test/web/support/limits.ts).
# So the default is many times what a test takes on a loaded machine of two processors.
set(TARVENEL_TEST_HANG_GUARD 1200)

# tarvenel_test(<name> LABEL <unit|pg|http|gui> SOURCES ... LIBS ... [LAUNCHER command...] [EACH_CASE])
# One test executable, run by CTest as one test carrying the label. With EACH_CASE every
# GoogleTest case is a CTest test of its own, so that cases that each start a server of their own
# run side by side instead of one after another.
function(tarvenel_test name)
    cmake_parse_arguments(T "EACH_CASE" "LABEL;TIMEOUT" "SOURCES;LIBS;LAUNCHER" ${ARGN})
    if(NOT T_SOURCES)
        return()
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT ${TARVENEL_TEST_HANG_GUARD})
    endif()
    add_executable(${name} ${T_SOURCES})
    tarvenel_test_code(${name})
    tarvenel_test_unity(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    if(T_EACH_CASE)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}." EXTRA_ARGS --gtest_color=no
                             PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
        return()
    endif()
    # Tests that share a server run as one process, so one executable is one CTest test.
    add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}> --gtest_color=no)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()

# tarvenel_test_path(<target> <NAME> <path>): the test program finds <path> (a program of the
# build, or a file of the sources) through the definition NAME, a path relative to the folder of
# the test programs that test_path() of tests/support/test_path.hpp completes at run time. An
# absolute path on the command line would keep the compiler cache from sharing the program's
# objects between clones.
function(tarvenel_test_path target name path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_BINARY_DIR}/tests OUTPUT_VARIABLE relative)
    target_compile_definitions(${target} PRIVATE ${name}="${relative}")
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endfunction()

# tarvenel_netns_test(<name> LABEL <label> SOURCES ... LIBS ...)
# A test executable that CTest runs inside a network namespace of its own (see
# tests/support/netns); skipped when no namespace can be made, never run on the host's network.
function(tarvenel_netns_test name)
    cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
    if(NOT T_SOURCES)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    tarvenel_test_code(${name})
    tarvenel_test_unity(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} tarvenel::netns_fixture GTest::gtest GTest::gmock GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    add_test(NAME ${name} COMMAND sh ${CMAKE_SOURCE_DIR}/tests/support/netns/run-in-netns.sh $<TARGET_FILE:${name}>
                                  --gtest_color=no)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${TARVENEL_TEST_HANG_GUARD} SKIP_RETURN_CODE 77)
endfunction()

# tarvenel_use_pch(<target>...): a library reuses the shared precompiled header of the libraries.
function(tarvenel_use_pch)
    if(NOT TARVENEL_PCH)
        return()
    endif()
    foreach(target ${ARGN})
        target_precompile_headers(${target} REUSE_FROM tarvenel_pch)
        # GCC 12 at -O2 sees a std::string concatenation of a literal through the precompiled
        # header as writing past the string's own buffer (its known -Warray-bounds and
        # -Wstringop-overflow false positives on basic_string; -Wrestrict, the same family, is off
        # for every target in the top-level CMakeLists).
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
            target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
        endif()
    endforeach()
endfunction()

# tarvenel_unity_by_folder(<target>...): a library's sources compiled a folder at a time (the
# first folder below src/, or the library's own folder for a flat one). Each source parses the
# same store, JSON and format headers and instantiates the same templates; a folder shares that
# work, and stays small enough that a change rebuilds only its folder and the compiler cache still
# finds the others. So names with internal linkage (anonymous namespaces, static or const
# variables) must not repeat between files of one folder. Generated sources compile on their own,
# and a source whose UNITY_GROUP its library already set keeps it.
function(tarvenel_unity_by_folder)
    if(NOT TARVENEL_UNITY)
        return()
    endif()
    foreach(target ${ARGN})
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        foreach(source ${sources})
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
            cmake_path(IS_PREFIX source_dir ${path} NORMALIZE inside)
            cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${path} NORMALIZE generated)
            if(NOT inside OR generated OR NOT path MATCHES "\\.cpp$")
                continue()
            endif()
            # A group the library's own list gave (the transport of the store) stands.
            get_source_file_property(given ${path} TARGET_DIRECTORY ${target} UNITY_GROUP)
            if(given)
                continue()
            endif()
            cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE relative)
            string(REGEX REPLACE "^src/" "" relative ${relative})
            set(group ${target})
            if(relative MATCHES "^([^/]+)/")
                string(APPEND group "_${CMAKE_MATCH_1}")
            endif()
            set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
        endforeach()
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    endforeach()
endfunction()

# The targets of a folder and of the folders below it.
function(_tarvenel_targets_below dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir ${subdirs})
        _tarvenel_targets_below(${subdir} below)
        list(APPEND targets ${below})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# tarvenel_write_unity_sources(): called once, after every target is defined. CMake's own unity
# files include each source by its absolute path, and __FILE__ (in every test macro) carries it
# too: a second clone of the same sources then finds nothing in the compiler cache. So the unity
# batches and groups that the targets ask for (UNITY_BUILD with its mode, batch size and groups)
# are written here instead, into build/unity/, including each source by a path relative to that
# folder: two clones with the build folder at the same place inside them write the same files.
# The prefix maps take the clone's path, and the unity folder's way back to the sources, out of
# __FILE__: as given (no compiler cache) and as ccache gives it, relative to the build folder in
# which Ninja runs the compiler.
function(tarvenel_write_unity_sources)
    set(unity_dir ${CMAKE_BINARY_DIR}/unity)
    cmake_path(RELATIVE_PATH CMAKE_SOURCE_DIR BASE_DIRECTORY ${unity_dir} OUTPUT_VARIABLE back)
    cmake_path(RELATIVE_PATH unity_dir BASE_DIRECTORY ${CMAKE_BINARY_DIR} OUTPUT_VARIABLE unity_from_build)
    _tarvenel_targets_below(${CMAKE_SOURCE_DIR} targets)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(unity ${target} UNITY_BUILD)
        if(NOT unity)
            continue()
        endif()
        get_target_property(mode ${target} UNITY_BUILD_MODE)
        get_target_property(batch_size ${target} UNITY_BUILD_BATCH_SIZE)
        if(NOT batch_size AND NOT batch_size STREQUAL "0")
            set(batch_size 8)
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        set(kept)
        set(groups)
        set(batch 0)
        set(in_batch 0)
        foreach(source ${sources})
            if(source MATCHES "\\$<")
                list(APPEND kept ${source})
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
            cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${path} NORMALIZE generated)
            get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
            # Generated sources may not exist yet when the batch that included them compiles.
            if(generated OR skip OR NOT path MATCHES "\\.cpp$")
                list(APPEND kept ${path})
                continue()
            endif()
            if(mode STREQUAL "GROUP")
                get_source_file_property(group ${path} TARGET_DIRECTORY ${target} UNITY_GROUP)
                if(NOT group)
                    list(APPEND kept ${path})
                    continue()
                endif()
            else()
                if(NOT batch_size STREQUAL "0" AND in_batch EQUAL batch_size)
                    math(EXPR batch "${batch} + 1")
                    set(in_batch 0)
                endif()
                math(EXPR in_batch "${in_batch} + 1")
                set(group ${target}_${batch})
            endif()
            if(NOT group IN_LIST groups)
                list(APPEND groups ${group})
                set(content_${group} "/* the sources of ${group}, one translation unit */\n")
            endif()
            cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${unity_dir} OUTPUT_VARIABLE include)
            string(APPEND content_${group} "#include \"${include}\"\n")
        endforeach()
        set(unity_sources)
        foreach(group ${groups})
            # Written only when it changes, so that a new configure rebuilds nothing.
            file(CONFIGURE OUTPUT ${unity_dir}/${group}.cxx CONTENT "${content_${group}}" @ONLY)
            list(APPEND unity_sources ${unity_dir}/${group}.cxx)
        endforeach()
        set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${unity_sources})
        set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
        target_compile_options(${target} PRIVATE -fmacro-prefix-map=${unity_dir}/${back}/=
                                                 -fmacro-prefix-map=${unity_from_build}/${back}/=)
    endforeach()
endfunction()
