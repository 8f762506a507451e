# SPDX-License-Identifier: MIT
# Fails unless every source file under ROOT names the project's licence in
# its first lines (after a #! or <!doctype line). Songs, documents, pictures
# and JSON are data, not sources, and carry none.
file(GLOB_RECURSE sources RELATIVE ${ROOT}
  ${ROOT}/*.c ${ROOT}/*.h ${ROOT}/*.cpp ${ROOT}/*.hpp ${ROOT}/*.js ${ROOT}/*.mjs
  ${ROOT}/*.css ${ROOT}/*.html ${ROOT}/*.svg ${ROOT}/*.sh ${ROOT}/*.py
  ${ROOT}/*.cmake ${ROOT}/*.in ${ROOT}/CMakeLists.txt ${ROOT}/.ci/*)
set(missing "")
foreach(source IN LISTS sources)
  if(source MATCHES "^(build[^/]*|web/test/node_modules|\\.git)/")
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} head LIMIT_COUNT 3)
  if(NOT head MATCHES "SPDX-License-Identifier: MIT")
    list(APPEND missing ${source})
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing_text)
  message(FATAL_ERROR "these sources lack an \"SPDX-License-Identifier: MIT\" line "
    "at their head:\n  ${missing_text}")
endif()
