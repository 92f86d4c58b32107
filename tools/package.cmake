# The Debian package (`make deb`): CPack's DEB generator over what
# `cmake --install` lays out, with the README, the docs, the changelog and
# a machine-readable copyright in share/doc/pelmot-runner, and dependencies
# found from the programs' own libraries (dpkg-shlibdeps).
set(PELMOT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/pelmot-runner)
install(FILES README.md CHANGELOG.md tools/deb/copyright
        DESTINATION ${PELMOT_DOC_DIR})
install(DIRECTORY docs/ DESTINATION ${PELMOT_DOC_DIR}/docs)
configure_file(tools/deb/changelog.in
               ${PROJECT_BINARY_DIR}/deb/changelog @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/deb/changelog
        DESTINATION ${PELMOT_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmot-runner)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT
    "pelmot-runner maintainers <maintainers@pelmot-runner.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "UI-automation agent for a phone simulator, with a simulated device")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A host drives the agent over a Unix-domain socket, one text command per
connection and one JSON line back: it reads system alerts, sheets and the
elements of apps, and taps, swipes and types as a finger and keyboard
would. Without a simulator it serves a simulated device scripted by JSON
scene files, with faults on a schedule or at random, a trace of every
command and pictures of the screen.
.
The package holds pelmot-runner, the pelmot client and the pelmot-scene
tool, their manual pages and bash completion, the demo scenes and the
Python package pelmot.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python package is for host tools that already run python3; the
# programs need only their libraries.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/tools/deb/pre-build.cmake)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/deb)
include(CPack)
