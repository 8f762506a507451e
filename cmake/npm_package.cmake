# SPDX-License-Identifier: MIT
# The npm package gp2xsynth, staged in BUILD/npm for `npm pack`: the
# playground's own engine.js over gp2xsynth.wasm, index.js (loadEngine,
# which finds the module beside it in Node and in a browser), TypeScript
# types, a README and the licence. Its version is the project's.
set(GP2XSYNTH_NPM_DIR ${CMAKE_BINARY_DIR}/npm)
set(npm_source ${PROJECT_SOURCE_DIR}/web/npm)
configure_file(${npm_source}/package.json.in ${GP2XSYNTH_NPM_DIR}/package.json @ONLY)
set(npm_files ${npm_source}/index.js ${npm_source}/index.d.ts ${npm_source}/engine.d.ts
    ${npm_source}/README.md ${PROJECT_SOURCE_DIR}/web/engine.js ${PROJECT_SOURCE_DIR}/LICENSE)
add_custom_command(OUTPUT ${GP2XSYNTH_NPM_DIR}/gp2xsynth.wasm
  COMMAND ${CMAKE_COMMAND} -E copy ${npm_files} ${GP2XSYNTH_NPM_DIR}/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:gp2xsynth_wasm> ${GP2XSYNTH_NPM_DIR}/gp2xsynth.wasm
  DEPENDS gp2xsynth_wasm ${npm_files}
  COMMENT "Staging the npm package in ${GP2XSYNTH_NPM_DIR}"
  VERBATIM)
add_custom_target(gp2xsynth_npm ALL DEPENDS ${GP2XSYNTH_NPM_DIR}/gp2xsynth.wasm)
