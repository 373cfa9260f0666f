#!/usr/bin/env bash
# scripts/web-cache.sh against a stand-in npm that counts its runs: a step is copied from the cache
# only when every input it reads is the same, and a failed step leaves nothing there.
set -euo pipefail
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/web/app" "$work/docs"
cat >"$work/bin/npm" <<'EOF'
#!/usr/bin/env bash
# `ci` copies the lockfile into node_modules, `run build` puts the inputs it read into the pages.
[ "$1" = --version ] && { echo 0.0.0; exit 0; }
echo "$1" >>"$RUNS"
case "$1" in
  ci) mkdir -p node_modules && cp package-lock.json node_modules/lock ;;
  run)
    mkdir -p "$STAGEHAND_WEB_OUT"
    cat app/page.ts ../docs/doc.md "${STAGEHAND_ENGINE_WASM:-/dev/null}" >"$STAGEHAND_WEB_OUT/index.html"
    [ -z "${FAIL:-}" ] || exit 1
    ;;
esac
EOF
chmod +x "$work/bin/npm"
export PATH="$work/bin:$PATH" RUNS="$work/runs" STAGEHAND_WEB_CACHE="$work/cache"
export STAGEHAND_WEB_OUT="$work/dist" STAGEHAND_ENGINE_WASM="$work/engine.wasm"
cd "$work/web"
echo lock1 >package-lock.json
echo page1 >app/page.ts
echo doc1 >../docs/doc.md
echo wasm1 >"$STAGEHAND_ENGINE_WASM"

failures=0
# expect STEP RUNS_BEFORE_AFTER OUTPUT_FILE CONTENT: the step ran (or not) and made this output.
expect() {
  local step=$1 runs=$2 file=$3 want=$4
  : >"$RUNS"
  bash "$script" "$step" >/dev/null
  local got_runs got
  got_runs=$(wc -l <"$RUNS")
  got=$(tr '\n' ' ' <"$file")
  if [ "$got_runs" != "$runs" ] || [ "$got" != "$want" ]; then
    echo "FAIL ($step, line ${BASH_LINENO[0]}): ran $got_runs times (want $runs), made '$got' (want '$want')"
    failures=$((failures + 1))
  fi
}

expect build 1 "$STAGEHAND_WEB_OUT/index.html" "page1 doc1 wasm1 "
expect build 0 "$STAGEHAND_WEB_OUT/index.html" "page1 doc1 wasm1 "
echo doc2 >../docs/doc.md
expect build 1 "$STAGEHAND_WEB_OUT/index.html" "page1 doc2 wasm1 "
echo wasm2 >"$STAGEHAND_ENGINE_WASM"
expect build 1 "$STAGEHAND_WEB_OUT/index.html" "page1 doc2 wasm2 "
echo page2 >app/page.ts
expect build 1 "$STAGEHAND_WEB_OUT/index.html" "page2 doc2 wasm2 "
# Back to inputs seen before: their pages again, without a build.
echo page1 >app/page.ts
echo doc1 >../docs/doc.md
echo wasm1 >"$STAGEHAND_ENGINE_WASM"
expect build 0 "$STAGEHAND_WEB_OUT/index.html" "page1 doc1 wasm1 "
# A new lockfile means other packages: the pages are built again.
echo lock2 >package-lock.json
expect build 1 "$STAGEHAND_WEB_OUT/index.html" "page1 doc1 wasm1 "

# The packages go by the lockfile alone.
echo lock1 >package-lock.json
expect npm-ci 1 node_modules/lock "lock1 "
rm -rf node_modules
expect npm-ci 0 node_modules/lock "lock1 "
echo page3 >app/page.ts
expect npm-ci 0 node_modules/lock "lock1 "
echo lock3 >package-lock.json
expect npm-ci 1 node_modules/lock "lock3 "

# A build that fails stores nothing: the next one builds.
echo page4 >app/page.ts
if FAIL=1 bash "$script" build >/dev/null 2>&1; then
  echo "FAIL: a failed build was reported as done"
  failures=$((failures + 1))
fi
expect build 1 "$STAGEHAND_WEB_OUT/index.html" "page4 doc1 wasm1 "

# Switched off, every step runs.
STAGEHAND_WEB_CACHE=off expect build 1 "$STAGEHAND_WEB_OUT/index.html" "page4 doc1 wasm1 "

[ "$failures" = 0 ] && echo "web-cache: all cases passed"
exit "$failures"
