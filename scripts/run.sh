#!/usr/bin/env bash
# Sets up, builds and starts Velmora from this checkout. Its data files live beside the built executable.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target velmora
exec build/app/velmora
