# Runs at install time (see the install rules in the top CMakeLists.txt): the unit names the
# binary and the examples under the prefix being installed to, which `cmake --install --prefix`
# may choose long after the build was configured. A staged install (DESTDIR) still names the
# final prefix, as the installed system will see it.
#   SANDBOX_UNIT_TEMPLATE  packaging/sandbox.service.in
#   SANDBOX_UNIT_OUTPUT    where to write the unit before it is installed
#   SANDBOX_BINDIR         the bin directory, relative to the prefix or absolute
#   SANDBOX_DATADIR        the data directory, relative to the prefix or absolute
cmake_path(ABSOLUTE_PATH SANDBOX_BINDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
           OUTPUT_VARIABLE SANDBOX_BIN_DIR)
cmake_path(ABSOLUTE_PATH SANDBOX_DATADIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
           OUTPUT_VARIABLE data_dir)
set(SANDBOX_EXAMPLES_DIR "${data_dir}/sandbox/examples")
configure_file("${SANDBOX_UNIT_TEMPLATE}" "${SANDBOX_UNIT_OUTPUT}" @ONLY)
