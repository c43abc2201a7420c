# The web files compiled into the program: builds viewer/ (Vite), writes the test publications,
# and turns both into a generated C++ table of brotli streams (target `embedded_files`).
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TARVO_VIEWER_DIR ${PROJECT_SOURCE_DIR}/viewer)
set(TARVO_EMBED_DIR ${PROJECT_BINARY_DIR}/embed)

# The generator runs on the build machine; it shares the packing code with the program, with the
# text helpers that code decodes request paths with and the extension table it types files by
# (standard library only, so no pubcore link).
add_executable(embed_gen ${PROJECT_SOURCE_DIR}/tools/embed/embed_gen.cpp ${PROJECT_SOURCE_DIR}/src/app/embedded.cpp
  ${PROJECT_SOURCE_DIR}/pubcore/src/text.cpp ${PROJECT_SOURCE_DIR}/pubcore/src/extensions.cpp)
target_include_directories(embed_gen PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/pubcore/include)
target_link_libraries(embed_gen PRIVATE PkgConfig::BROTLI)

file(GLOB_RECURSE TARVO_VIEWER_SOURCES CONFIGURE_DEPENDS
  ${TARVO_VIEWER_DIR}/src/*
  ${TARVO_VIEWER_DIR}/public/*)
list(APPEND TARVO_VIEWER_SOURCES
  ${TARVO_VIEWER_DIR}/index.html
  ${TARVO_VIEWER_DIR}/package.json
  ${TARVO_VIEWER_DIR}/package-lock.json)
foreach(cfg vite.config.ts vite.config.mts tsconfig.json)
  if(EXISTS ${TARVO_VIEWER_DIR}/${cfg})
    list(APPEND TARVO_VIEWER_SOURCES ${TARVO_VIEWER_DIR}/${cfg})
  endif()
endforeach()
list(FILTER TARVO_VIEWER_SOURCES EXCLUDE REGEX "\\.test\\.ts$")

add_custom_command(
  OUTPUT ${TARVO_EMBED_DIR}/viewer.stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVO_EMBED_DIR}
  COMMAND ${PROJECT_SOURCE_DIR}/tools/embed/build_viewer.sh ${TARVO_VIEWER_DIR} ${TARVO_EMBED_DIR}/viewer.stamp
  DEPENDS ${TARVO_VIEWER_SOURCES} ${PROJECT_SOURCE_DIR}/tools/embed/build_viewer.sh
  COMMENT "Building the web interface (viewer/)"
  VERBATIM)

add_custom_command(
  OUTPUT ${TARVO_EMBED_DIR}/publications.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARVO_EMBED_DIR}/publications
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/make_test_publications.py ${TARVO_EMBED_DIR}/publications
  COMMAND ${CMAKE_COMMAND} -E touch ${TARVO_EMBED_DIR}/publications.stamp
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/make_test_publications.py
  COMMENT "Writing the embedded test publications"
  VERBATIM)

add_custom_command(
  OUTPUT ${TARVO_EMBED_DIR}/embedded_files.cpp
  COMMAND embed_gen ${TARVO_EMBED_DIR}/embedded_files.cpp ${TARVO_VIEWER_DIR}/dist ${TARVO_EMBED_DIR}/publications
  DEPENDS embed_gen ${TARVO_EMBED_DIR}/viewer.stamp ${TARVO_EMBED_DIR}/publications.stamp
  COMMENT "Generating the embedded file table"
  VERBATIM)

add_library(embedded_files STATIC ${TARVO_EMBED_DIR}/embedded_files.cpp)
target_link_libraries(embedded_files PUBLIC app_core)

# The real table: every file is there once, identical contents share a block.
add_executable(embedded_table_tests ${PROJECT_SOURCE_DIR}/tools/embed/embedded_table_test.cpp)
target_link_libraries(embedded_table_tests PRIVATE embedded_files app_core GTest::gtest_main)
gtest_discover_tests(embedded_table_tests DISCOVERY_TIMEOUT 60)
