# Helpers that keep each folder's CMakeLists.txt to a few lines.

set(VELMORA_WARNINGS -Wall -Wextra)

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
# One Qt Test executable per tests/<folder>/tst_*.cpp and tests/<folder>/<room>/tst_*.cpp, each
# registered with CTest. Extra sources directly in the folder that are not tst_*.cpp (fixtures,
# fakes) go into every test of the folder and its rooms.
function(velm_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  velm_target_name("${folder}" libtarget)
  get_property(rooms GLOBAL PROPERTY VELMORA_ROOMS_${libtarget})
  set(tests "")
  foreach(dir IN ITEMS "." ${rooms})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${dir}/tst_*.cpp)
    list(APPEND tests ${found})
  endforeach()
  file(GLOB helpers CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
  list(FILTER helpers EXCLUDE REGEX "/tst_[^/]*\\.cpp$")
  set(fixture "")
  if(helpers)
    string(REPLACE "/" "_" fixture "tst_fixture_${folder}")
    add_library(${fixture} STATIC ${helpers})
    target_link_libraries(${fixture} PUBLIC ${libtarget} ${ARG_LIBS} Qt6::Test)
    target_include_directories(${fixture} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
    target_compile_options(${fixture} PRIVATE ${VELMORA_WARNINGS})
  endif()
  foreach(source IN LISTS tests)
    get_filename_component(name ${source} NAME_WE)
    # Inside a room the test's name carries the room: "editor/core/text/tst_style".
    get_filename_component(dir ${source} DIRECTORY)
    file(RELATIVE_PATH room ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${dir})
    if(room)
      set(name "${room}/${name}")
    endif()
    string(REPLACE "/" "_" exe "${folder}_${name}")
    add_executable(${exe} ${source})
    target_link_libraries(${exe} PRIVATE ${libtarget} ${ARG_LIBS} ${fixture} ${VELMORA_TEST_QT})
    target_compile_options(${exe} PRIVATE ${VELMORA_WARNINGS})
    target_precompile_headers(${exe} REUSE_FROM velm_test_pch)
    add_test(NAME ${folder}/${name} COMMAND ${exe})
    set_tests_properties(${folder}/${name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false"
      TIMEOUT 300)
  endforeach()
endfunction()
