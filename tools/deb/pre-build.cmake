# Run by CPack once the files are in its staging tree, before the .deb is
# made: what Debian asks of a package that `cmake --install` need not do.
# The manual pages and the changelog (Debian's form; the package is its
# own upstream, so it is `changelog`) are compressed with gzip -9n, so that
# the same tree gives the same bytes.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB staged_files "${staged}/share/man/man1/*.1"
     "${staged}/share/doc/pelmot-runner/changelog")
foreach(file ${staged_files})
  execute_process(COMMAND gzip -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
