#!/usr/bin/env bash
# The front end's two slow build steps, kept by their inputs' digest so that another checkout of
# the same commit (a worktree, CI's clean clone) copies them instead of doing them again:
#   web-cache.sh npm-ci   node_modules from package-lock.json, as `npm ci` makes it
#   web-cache.sh build    the pages into $STAGEHAND_WEB_OUT, as `npm run build` makes them
# Run in the front end's folder. An entry is stored only after its step succeeded, and whole (it is
# renamed into place). The cache lives in $STAGEHAND_WEB_CACHE (default ~/.cache/stagehand-web) and
# keeps the newest few entries of each kind. STAGEHAND_WEB_CACHE=off does every step itself. $NPM
# names the npm to run (the build passes the one it configured with; default: npm on the PATH).
set -euo pipefail

step=${1:?usage: web-cache.sh npm-ci|build}
cache=${STAGEHAND_WEB_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/stagehand-web}
keep=6
npm=${NPM:-npm}

tools_key() {
  uname -m
  node --version
  "$npm" --version
}

case "$step" in
  npm-ci)
    key=$({ tools_key; sha256sum <package-lock.json; } | sha256sum | cut -c1-40)
    ;;
  build)
    : "${STAGEHAND_WEB_OUT:?STAGEHAND_WEB_OUT names the output folder}"
    # Everything the build reads: the front end's own files (not its packages, which the lockfile
    # names), the documents the handbook embeds, and the engine module it carries.
    key=$({
      tools_key
      sha256sum <package-lock.json
      find . ../docs -path ./node_modules -prune -o -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
      if [ -n "${STAGEHAND_ENGINE_WASM:-}" ]; then sha256sum <"$STAGEHAND_ENGINE_WASM"; fi
    } | sha256sum | cut -c1-40)
    ;;
  *)
    echo "web-cache.sh: unknown step '$step'" >&2
    exit 2
    ;;
esac

run_step() {
  case "$step" in
    npm-ci) env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 "$npm" ci --no-audit --no-fund --loglevel=error ;;
    build) "$npm" run --silent build -- --logLevel warn ;;
  esac
}
target() {
  case "$step" in
    npm-ci) echo node_modules ;;
    build) echo "$STAGEHAND_WEB_OUT" ;;
  esac
}

if [ "$cache" = off ]; then
  run_step
  exit 0
fi
entry="$cache/$step/$key"
out=$(target)

if [ -d "$entry" ]; then
  # Copied beside the target and renamed over it, so a copy cut short leaves no half tree.
  rm -rf "$out.cache-copy"
  cp -a "$entry" "$out.cache-copy"
  rm -rf "$out"
  mv "$out.cache-copy" "$out"
  touch "$entry"
  echo "web-cache: $step taken from the cache"
  exit 0
fi

run_step
mkdir -p "$cache/$step"
staging=$(mktemp -d "$cache/$step/.incoming.XXXXXX")
if cp -a "$out/." "$staging/" && mv -T "$staging" "$entry" 2>/dev/null; then
  :
else
  rm -rf "$staging"  # another build stored the same entry first, or the disk is full: no matter
fi
# The oldest entries beyond the newest few go.
{ ls -1dt "$cache/$step"/[0-9a-f]* 2>/dev/null || true; } | tail -n +$((keep + 1)) | xargs -r rm -rf
