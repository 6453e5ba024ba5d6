# Installs the build into a scratch prefix and checks the layout a package would ship:
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(path bin/sandbox bin/devhub bin/sandboxctl share/sandbox/examples/config.yml
             share/sandbox/examples/manifest.json share/sandbox/examples/routes.json
             share/sandbox/sandbox.service)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ ${PREFIX}/share/sandbox/sandbox.service unit)
foreach(line "ExecStart=${CONFIGURED_BINDIR}/sandbox -config " "Restart=on-failure"
             "KillSignal=SIGTERM" "LimitNOFILE=65536")
  string(FIND "${unit}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the systemd unit lacks: ${line}")
  endif()
endforeach()
