# SPDX-License-Identifier: MIT
# songtool(1), the manual page, from its Markdown source
# tools/man/songtool.1.md by Debian's pandoc, compressed as man-db reads
# it. Without pandoc the build has no manual page (and says so).
find_program(PANDOC pandoc)
find_program(GZIP gzip)
if(PANDOC AND GZIP)
  set(SONGTOOL_MAN_SOURCE ${PROJECT_SOURCE_DIR}/tools/man/songtool.1.md)
  set(SONGTOOL_MAN_PAGE ${CMAKE_BINARY_DIR}/man/songtool.1.gz)
  add_custom_command(OUTPUT ${SONGTOOL_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${PANDOC} --standalone --from markdown --to man
            --metadata "footer=gp2xsynth ${PROJECT_VERSION}" --metadata date=
            -o ${CMAKE_BINARY_DIR}/man/songtool.1 ${SONGTOOL_MAN_SOURCE}
    # -n: no name or time stamp inside, so the page is the same each build.
    COMMAND ${GZIP} -9nf ${CMAKE_BINARY_DIR}/man/songtool.1
    DEPENDS ${SONGTOOL_MAN_SOURCE}
    COMMENT "Writing the manual page songtool(1)"
    VERBATIM)
  add_custom_target(songtool_man ALL DEPENDS ${SONGTOOL_MAN_PAGE})
else()
  message(STATUS "pandoc or gzip not found: no manual page songtool(1) (apt-get install pandoc)")
endif()
