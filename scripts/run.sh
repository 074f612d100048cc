#!/usr/bin/env bash
# Installs what running needs, builds only the agent (no tests, no benchmarks) into build/, and
# starts it. Arguments go to the agent (for example --headless).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# A compiler update that adds a warning must not stop an installation: not an error here.
"$root/scripts/build.sh" "$root/build" RelWithDebInfo -DVANTORA_TESTS=OFF -DVANTORA_BENCH=OFF \
    -DVANTORA_WERROR=OFF
exec "$root/build/src/main/vantora-helper" "$@"
