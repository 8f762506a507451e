#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The npm package as a web developer gets it: packs BUILD/npm (the wasm
# preset stages it there) with `npm pack`, installs the tarball into a
# scratch project, renders songs with it in Node against songtool, and
# type-checks a TypeScript user of it with tsc (pinned in this folder's
# package-lock.json).
#   web/npm/test/package_test.sh BUILD-WASM/npm SONGTOOL SONG...
set -euo pipefail
staged=$(cd "$1" && pwd)
songtool=$(realpath "$2")
shift 2
songs=()
for song in "$@"; do songs+=("$(realpath "$song")"); done
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

tarball=$(cd "$scratch" && npm pack "$staged" --silent)
echo "packed: $tarball, $(stat -c %s "$scratch/$tarball") bytes; holds: $(tar -tzf "$scratch/$tarball" | sed 's|^package/||' | sort | tr '\n' ' ')"
mkdir "$scratch/project"
cp "$here/package.json" "$here/package-lock.json" "$here/render_test.mjs" "$here/types_test.ts" "$scratch/project/"
cd "$scratch/project"
npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
npm install --no-save --no-audit --no-fund --ignore-scripts --loglevel=error "$scratch/$tarball"
echo "installed: node_modules/gp2xsynth $(node -p 'require("gp2xsynth/package.json").version')"
node render_test.mjs --songtool "$songtool" "${songs[@]}"
npx --no-install tsc --noEmit --strict --target es2022 --module nodenext --moduleResolution nodenext \
  --lib es2022,dom types_test.ts
echo "types: types_test.ts compiles against the package's types"
