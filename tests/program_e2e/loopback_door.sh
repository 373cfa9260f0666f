# Shared by the loopback-door scripts (sourced): the program started on a data folder of its own,
# and its commands called by curl. The caller sets `program` (lf-stagehand) and `home` (an empty
# folder, removed by the caller), and keeps `pid` to end the program.

fail() {
  echo "FAIL: $*" >&2
  echo "--- program stderr" >&2
  cat "$home/stderr" >&2 || true
  exit 1
}

# Starts the program and sets `origin` and `token` to its door's address; waits (bounded) for the
# address line on its standard output.
start_program() {
  : > "$home/stdout"
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" NO_COLOR=1 \
    "$program" --loopback > "$home/stdout" 2> "$home/stderr" &
  pid=$!
  local line=""
  for _ in $(seq 1 600); do
    line="$(grep -m1 '^loopback: ' "$home/stdout" || true)"
    [[ -n "$line" ]] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before opening its door"
    sleep 0.1
  done
  [[ -n "$line" ]] || fail "no door address within 60 s"
  local url="${line#loopback: }"
  origin="${url%%/?token=*}"
  token="${url##*token=}"
}

stop_program() {
  kill -TERM "$pid"
  wait "$pid" || fail "the program did not end cleanly"
  pid=""
}

# invoke <command> <json args>: the answer's body on stdout; fails on any status but 200.
invoke() {
  curl --silent --show-error --fail-with-body --max-time 20 \
    -H 'content-type: application/json' -H "Origin: $origin" --data-binary "$2" \
    "$origin/__lf/invoke/$1?token=$token"
}
