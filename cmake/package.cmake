# The release package, made from the Windows tree after it is built:
#   cpack --preset windows   ->  build/windows/brevolt-<version>-win64.zip
# It holds, at the top of the archive and nothing else: brevolt.exe (stripped;
# static, so no DLL beside it), the guide guide-ja.html, the practice drawing
# cross-sections.dxf and third-party-notices.txt, the notices of the runtime
# libraries linked into brevolt.exe.

install(TARGETS brevolt RUNTIME DESTINATION . COMPONENT release)
install(FILES "${PROJECT_BINARY_DIR}/docs/guide-ja.html"
              "${PROJECT_SOURCE_DIR}/samples/cross-sections.dxf"
              "${PROJECT_SOURCE_DIR}/docs/third-party-notices.txt"
        DESTINATION . COMPONENT release)
# The linker's map of brevolt.exe: which libraries' parts it holds, against the
# notices (scripts/linked-notices.py). The map changes nothing in the executable.
target_link_options(brevolt PRIVATE "LINKER:-Map=${PROJECT_BINARY_DIR}/app/brevolt.map")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME brevolt)
set(CPACK_PACKAGE_VENDOR Vantrel)
set(CPACK_PACKAGE_FILE_NAME "brevolt-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
# Only the release component: nothing another folder might install gets in.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};brevolt;release;/")
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The same sources give the same archive: read by cpack when it runs, the
# entries' time comes from the last commit, and the written archive is
# normalised (entry order, owner, permissions, times).
configure_file("${CMAKE_CURRENT_LIST_DIR}/package-time.cmake.in"
               "${PROJECT_BINARY_DIR}/package-time.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/package-time.cmake")
configure_file("${CMAKE_CURRENT_LIST_DIR}/package-normalise.cmake.in"
               "${PROJECT_BINARY_DIR}/package-normalise.cmake" COPYONLY)
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_BINARY_DIR}/package-normalise.cmake")

include(CPack)
