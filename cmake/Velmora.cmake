# Helpers that keep each folder's CMakeLists.txt to a few lines.

set(VELMORA_WARNINGS -Wall -Wextra)
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a unity unit every source is an included file, so GCC takes a class whose members' types
  # are the source's own (in its anonymous namespace) for a header's class that other units could
  # see; no other unit ever does. Built one source at a time, the warning still speaks.
  list(APPEND VELMORA_WARNINGS -Wno-subobject-linkage)
endif()

# Qt headers that nearly every translation unit uses. They are Qt Core's and the standard
# library's, which no library's own module defines change, so one precompiled copy serves every
# library: a build keeps one instead of one per folder, and compiles it once.
set(VELMORA_PCH_HEADERS
  <QByteArray> <QHash> <QJsonArray> <QJsonObject> <QJsonValue> <QList>
  <QString> <QStringList> <QVariant> <optional> <memory> <functional> <vector>)

# Library target name for a folder: "editor/core" -> velm_editor_core.
function(velm_target_name folder out)
  string(REPLACE "/" "_" name "${folder}")
  set(${out} "velm_${name}" PARENT_SCOPE)
endfunction()

# velm_library(DEPS <targets...> [PCH <headers...>] [ROOMS <sub-folders...>])
# Builds the static library of the current folder from every .cpp/.h directly in it and in each
# of its ROOMS: sub-folders that group the folder's files by concern but call into each other too
# much to be libraries of their own. Their tests live in the same sub-folders under tests/.
function(velm_library)
  cmake_parse_arguments(ARG "" "" "DEPS;PCH;ROOMS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  velm_target_name("${folder}" target)
  set(sources "")
  foreach(dir IN ITEMS "." ${ARG_ROOMS})
    file(GLOB found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.qrc)
    list(APPEND sources ${found})
  endforeach()
  add_library(${target} STATIC ${sources})
  set_property(GLOBAL PROPERTY VELMORA_ROOMS_${target} "${ARG_ROOMS}")
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${target} PUBLIC Qt6::Core ${ARG_DEPS})
  if(ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  else()
    if(NOT TARGET velm_pch)
      add_library(velm_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
      target_link_libraries(velm_pch PUBLIC Qt6::Core)
      target_compile_options(velm_pch PRIVATE ${VELMORA_WARNINGS})
      target_precompile_headers(velm_pch PRIVATE ${VELMORA_PCH_HEADERS})
    endif()
    target_precompile_headers(${target} REUSE_FROM velm_pch)
  endif()
  set(VELMORA_LAST_TARGET ${target} PARENT_SCOPE)
endfunction()

# velm_tests(<folder> LIBS <targets...>)
# One Qt Test program per folder, "tests_<folder>", holding every tests/<folder>/tst_*.cpp and
# tests/<folder>/<room>/tst_*.cpp; CTest runs it once per source, with the source's path below
# tests/ ("editor/core/text/tst_style") as the test's name and the program's first argument.
# A folder's tests compiled as a few shared units instead of a program each are what keep a cold
# build within CI's time; each source keeps its helpers in a namespace named after it, so that
# sources sharing a unit don't meet. Extra sources directly in the folder that are not tst_*.cpp
# (fixtures, fakes) form a library that the program links.
function(velm_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  velm_target_name("${folder}" libtarget)
  get_property(rooms GLOBAL PROPERTY VELMORA_ROOMS_${libtarget})
  set(tests "")
  foreach(dir IN ITEMS "." ${rooms})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${dir}/tst_*.cpp)
    list(APPEND tests ${found})
  endforeach()
  if(NOT tests)
    return()
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
  list(FILTER helpers EXCLUDE REGEX "/tst_[^/]*\\.cpp$")
  set(fixture "")
  if(helpers)
    string(REPLACE "/" "_" fixture "tst_fixture_${folder}")
    add_library(${fixture} STATIC ${helpers})
    # The tests' Qt modules, which the programs link anyway, give the fixture the defines that
    # the tests' precompiled header was made with; without it a fixture took twice as long.
    target_link_libraries(${fixture} PUBLIC ${libtarget} ${ARG_LIBS} ${VELMORA_TEST_QT})
    target_include_directories(${fixture} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
    target_compile_options(${fixture} PRIVATE ${VELMORA_WARNINGS} ${VELMORA_TEST_FLAGS})
    target_precompile_headers(${fixture} REUSE_FROM velm_test_pch)
  endif()
  string(REPLACE "/" "_" runner "tests_${folder}")
  add_executable(${runner} ${tests})
  set_target_properties(${runner} PROPERTIES AUTOMOC_EXECUTABLE ${VELMORA_TEST_MOC})
  target_link_libraries(${runner} PRIVATE velm_test_main ${libtarget} ${ARG_LIBS} ${fixture} ${VELMORA_TEST_QT})
  target_compile_options(${runner} PRIVATE ${VELMORA_WARNINGS} ${VELMORA_TEST_FLAGS})
  target_precompile_headers(${runner} REUSE_FROM velm_test_pch)
  set_target_properties(${runner} PROPERTIES UNITY_BUILD_BATCH_SIZE ${VELMORA_TEST_UNITY_BATCH})
  foreach(source IN LISTS tests)
    file(RELATIVE_PATH name ${CMAKE_CURRENT_SOURCE_DIR} ${source})
    string(REGEX REPLACE "\\.cpp$" "" name "${name}")
    add_test(NAME ${name} COMMAND ${runner} ${name})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false"
      TIMEOUT 300)
  endforeach()
endfunction()

# velm_autogen_without_pch(<folder>)
# The test programs' mocs_compilation.cpp is compiled without the precompiled header: it is empty,
# as every test source includes its .moc itself, and loading the precompiled header there cost
# seconds for nothing. A library's or a fixture's holds the moc output of its headers, which
# include <memory>, QObject and Qt's JSON classes like the rest of its code: with the precompiled
# header a third of its time went (clang, measured with -ftime-trace). Called once on the top
# folder, after every folder is added.
function(velm_autogen_without_pch dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc AND target MATCHES "^tests_")
      get_target_property(bindir ${target} BINARY_DIR)
      set_source_files_properties(${bindir}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    velm_autogen_without_pch(${sub})
  endforeach()
endfunction()
