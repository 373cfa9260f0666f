#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of it with the
# project's .clang-format, or a tracked TypeScript source of the front end and its tests from what
# prettier makes of it with web/.prettierrc.json. Run from anywhere inside the repository.
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"
git ls-files -z -- '*.c' '*.cpp' '*.h' '*.hpp' | xargs -0 --no-run-if-empty clang-format --style=file --dry-run -Werror

# prettier is one of the front end's own packages (web/package.json): installed from its lockfile
# when missing, as the build would (the build's npm ci stamp is written too, so it does not repeat).
if [ ! -x web/node_modules/.bin/prettier ]; then
  (cd web && bash ../scripts/web-cache.sh npm-ci && touch node_modules/.stagehand-npm-ci.stamp)
fi
# prettier finds web/.prettierrc.json by each file's folder.
git ls-files -z -- 'web/app/*.ts' 'web/app/*.tsx' 'web/tests/*.ts' 'web/tests/*.tsx' |
  xargs -0 --no-run-if-empty web/node_modules/.bin/prettier --check --log-level warn
