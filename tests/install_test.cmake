# `make install` into a staging folder (DESTDIR): the binary and the man page
# land where the README and the man page say, under the prefix given.
#   cmake -DBUILD=<build dir> -DSTAGE=<empty folder> -P install_test.cmake
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
                        ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr/local
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${result}")
endif()
foreach(expected bin/quillo share/man/man1/quillo.1.gz)
  if(NOT EXISTS ${STAGE}/usr/local/${expected})
    message(FATAL_ERROR "not installed: /usr/local/${expected}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE ${STAGE} ${STAGE}/*)
list(LENGTH installed count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "installed more than the binary and the man page: ${installed}")
endif()
execute_process(COMMAND ${STAGE}/usr/local/bin/quillo RESULT_VARIABLE status INPUT_FILE /dev/null)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed binary ended with ${status} without a terminal")
endif()
execute_process(COMMAND gzip -dc ${STAGE}/usr/local/share/man/man1/quillo.1.gz OUTPUT_VARIABLE page)
if(NOT page MATCHES "^\\.TH QUILLO 1")
  message(FATAL_ERROR "the installed man page is not quillo(1)")
endif()
file(REMOVE_RECURSE ${STAGE})
