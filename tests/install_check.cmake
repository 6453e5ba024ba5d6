# Installs the build, as the README says, into a scratch prefix other than the configured one,
# and checks the layout a package would ship:
#   cmake -DBUILD_DIR=... -DPREFIX=... -DCONFIGURED_PREFIX=... -DREADELF=...
#         -DSYSTEMD_ANALYZE=... -P install_check.cmake
if(PREFIX STREQUAL CONFIGURED_PREFIX)
  message(FATAL_ERROR "the check must install elsewhere than the configured prefix ${PREFIX}")
endif()
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --strip
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(programs bin/sandbox bin/devhub bin/sandboxctl)
foreach(path ${programs} share/sandbox/examples/config.yml share/sandbox/examples/manifest.json
             share/sandbox/examples/routes.json share/sandbox/sandbox.service)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# The programs ship stripped: debug sections and the symbol table are most of an unstripped
# binary's size.
foreach(path ${programs})
  execute_process(COMMAND ${READELF} --section-headers --wide ${PREFIX}/${path}
                  RESULT_VARIABLE status OUTPUT_VARIABLE sections ERROR_VARIABLE sections)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf ${path}: ${sections}")
  endif()
  string(REGEX MATCH " \\.(debug_[a-z_]+|symtab) " unstripped "${sections}")
  if(unstripped)
    message(FATAL_ERROR "${path} is not stripped: it has a section${unstripped}")
  endif()
endforeach()

set(unit ${PREFIX}/share/sandbox/sandbox.service)
file(READ ${unit} text)
foreach(line "ExecStart=${PREFIX}/bin/sandbox -config " "${PREFIX}/share/sandbox/examples/config.yml"
             "Restart=on-failure" "RestartPreventExitStatus=1 2" "KillSignal=SIGTERM"
             "LimitNOFILE=65536")
  string(FIND "${text}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the systemd unit lacks: ${line}")
  endif()
endforeach()

# systemd's own reading of the unit, offline: a misspelt key or value is only a warning to it,
# so any message fails the check, and so does an ExecStart that names no executable.
if(NOT SYSTEMD_ANALYZE)
  message(FATAL_ERROR "systemd-analyze not found: install the systemd package")
endif()
execute_process(COMMAND ${SYSTEMD_ANALYZE} verify ${unit} RESULT_VARIABLE status
                OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify ${unit} (status ${status}):\n${said}")
endif()
