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

# velm_library(DEPS <targets...> [PCH <headers...>])
# Builds the static library of the current folder from every .cpp/.h directly in it.
function(velm_library)
  cmake_parse_arguments(ARG "" "" "DEPS;PCH" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  velm_target_name("${folder}" target)
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  add_library(${target} STATIC ${sources})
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
# One Qt Test executable per tests/<folder>/tst_*.cpp, each registered with CTest.
# Extra sources in the folder that are not tst_*.cpp (fixtures, fakes) go into every test.
function(velm_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  velm_target_name("${folder}" libtarget)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/tst_*.cpp)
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
