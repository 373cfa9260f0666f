#!/usr/bin/env bash
# The legacy-firmware bridge through the program's loopback door: settings_set switches it on; a
# fake old-firmware prop (socat datagrams from 127.0.0.2 to port 44444, python3's http.server on
# 127.0.0.2:80) is listed by legacy_devices, told to upgrade by legacy_upgrade (its GET /ota) and
# fetches the bundled image for its firmware type from the bridge with curl; settings_set switches
# the bridge off again, after which legacy_devices lists nothing and legacy_upgrade is refused.
# Usage: legacy_bridge_loopback.sh <lf-stagehand>. Run inside a network namespace of its own.
set -euo pipefail

program="$1"
resources="$(dirname "$program")/resources/firmware"
home="$(mktemp -d)"
pid=""
prop_pid=""
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [[ -n "$prop_pid" ]]; then { kill -KILL "$prop_pid" && wait "$prop_pid"; } 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

data="$home/data/org.lumaforge.stagehand"
mkdir -p "$data"
base_settings='"mdns":false,"interfaceIp":"127.0.0.1"'
printf '{%s}' "$base_settings" > "$data/settings.json"

# shellcheck source=tests/program_e2e/loopback_door.sh
source "$(dirname "${BASH_SOURCE[0]}")/loopback_door.sh"

start_program

on="$(invoke settings_set "{\"settings\":{$base_settings,\"legacyBridge\":true}}")" || fail "settings_set on: $on"
[[ "$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["legacyBridge"])' "$on")" == "True" ]] \
  || fail "settings_set answered $on"

# The fake prop announces its MAC from its own address until the bridge lists it (bounded).
mac="AA:BB:CC:DD:EE:0F"
rows=""
for _ in $(seq 1 100); do
  printf '%s' "$mac" | socat - UDP-SENDTO:127.0.0.1:44444,bind=127.0.0.2
  rows="$(invoke legacy_devices '{}')" || fail "legacy_devices: $rows"
  [[ "$rows" != "[]" ]] && break
  sleep 0.1
done
[[ "$rows" == "[{\"ip\":\"127.0.0.2\",\"mac\":\"$mac\"}]" ]] || fail "legacy_devices answered $rows"

# Its web server on port 80: /ota answers 200 and is recorded.
cat > "$home/prop.py" <<'PY'
import http.server, sys
seen = sys.argv[1]
class Prop(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(seen, "a") as f:
            f.write(self.command + " " + self.path + "\n")
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"OK")
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.2", 80), Prop).serve_forever()
PY
python3 "$home/prop.py" "$home/seen" > /dev/null 2>&1 &
prop_pid=$!
for _ in $(seq 1 100); do
  [[ "$(ss -H -ltn 'sport = :80' | wc -l)" == "1" ]] && break
  sleep 0.1
done

upgraded="$(invoke legacy_upgrade '{"ip":"127.0.0.2"}')" || fail "legacy_upgrade: $upgraded"
[[ "$upgraded" == "null" ]] || fail "legacy_upgrade answered $upgraded"
[[ "$(cat "$home/seen")" == "GET /ota" ]] || fail "the prop was asked: $(cat "$home/seen")"

# What the prop fetches next: the bundled image for its firmware type, byte for byte.
type="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["images"][0]["legacyFwTypes"][0])' \
  "$resources/manifest.json")"
file="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["images"][0]["file"])' "$resources/manifest.json")"
curl --silent --fail --max-time 20 --interface 127.0.0.2 -o "$home/image.bin" \
  "http://127.0.0.1:8080/?type=ota&fw_type=$type" || fail "the image download failed"
cmp -s "$home/image.bin" "$resources/$file" || fail "the downloaded image differs from $file"

off="$(invoke settings_set "{\"settings\":{$base_settings,\"legacyBridge\":false}}")" || fail "settings_set off: $off"
rows="$(invoke legacy_devices '{}')" || fail "legacy_devices: $rows"
[[ "$rows" == "[]" ]] || fail "legacy_devices after off answered $rows"
if refused="$(invoke legacy_upgrade '{"ip":"127.0.0.2"}' 2>/dev/null)"; then fail "legacy_upgrade while off: $refused"; fi
[[ "$refused" == *'legacy bridge is off (Settings)'* ]] || fail "legacy_upgrade while off answered $refused"
[[ "$(ss -H -ltn 'sport = :8080' | wc -l)" == "0" ]] || fail "something still listens on 8080"

stop_program
echo "1 passed, 0 failed"
