#!/usr/bin/env bash
# An outside client (curl) through the program's loopback door saves a set list and the set-list
# safety; after a restart on the same data folder both come back, and python3's json module reads
# gig.json and setlists.json with every key in its written order.
# Usage: gig_files_loopback.sh <lf-stagehand>. Run inside a network namespace of its own.
set -euo pipefail

program="$1"
home="$(mktemp -d)"
pid=""
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

data="$home/data/org.lumaforge.stagehand"
mkdir -p "$data"
printf '{"mdns":false,"interfaceIp":"127.0.0.1"}' > "$data/settings.json"

# shellcheck source=tests/program_e2e/loopback_door.sh
source "$(dirname "${BASH_SOURCE[0]}")/loopback_door.sh"

start_program
saved="$(invoke setlist_save '{"set":{"name":"  Saturday  ","notes":"main stage","items":[{"showId":"0123456789abcdef","after":"auto","gapMs":900000},{"id":"closer","kind":"jam","brightness":0.5}]}}')" \
  || fail "setlist_save: $saved"
safety="$(invoke setlist_safety_set '{"safety":{"holdOnFailedPrepare":false}}')" || fail "setlist_safety_set: $safety"
[[ "$safety" == '{"holdOnFailedPrepare":false}' ]] || fail "setlist_safety_set answered $safety"
# A refused argument changes nothing.
if refused="$(invoke setlist_safety_set '{"safety":[true,true]}' 2>/dev/null)"; then fail "two booleans were accepted: $refused"; fi
stop_program

start_program
listed="$(invoke setlists_get '{}')" || fail "setlists_get: $listed"
safety_after="$(invoke setlist_safety_get '{}')" || fail "setlist_safety_get: $safety_after"
stop_program

SAVED="$saved" LISTED="$listed" SAFETY="$safety_after" DATA="$data" python3 - <<'PY' || fail "the answers or files are not as saved"
import json, os, sys

saved = json.loads(os.environ["SAVED"])
listed = json.loads(os.environ["LISTED"])
assert json.loads(os.environ["SAFETY"]) == {"holdOnFailedPrepare": False}, os.environ["SAFETY"]
assert listed["run"] is None and listed["resume"] is None, listed
assert listed["sets"] == [saved], (listed, saved)
assert saved["name"] == "Saturday" and len(saved["id"]) == 12, saved
assert saved["createdAt"] == saved["updatedAt"] > 0, saved
first, second = saved["items"]
assert first["gapMs"] == 600000 and first["after"] == "auto" and len(first["id"]) == 12, first
assert second["id"] == "closer" and second["kind"] == "jam" and second["brightness"] == 0.5, second

def pairs(path):
    with open(os.path.join(os.environ["DATA"], path), encoding="utf-8") as f:
        return json.load(f, object_pairs_hook=lambda kv: kv)

def keys(kv):
    return [k for k, _ in kv]

ITEM = ["id", "showId", "kind", "notes", "brightness", "latencyAdjustMs", "after", "gapMs"]
SET = ["id", "name", "notes", "items", "createdAt", "updatedAt"]
lists = pairs("setlists.json")
assert len(lists) == 1 and keys(lists[0]) == SET, lists
for item in dict(lists[0])["items"]:
    assert keys(item) == ITEM, item

gig = pairs("gig.json")
assert keys(gig) == ["showctl", "remote", "setlist"], keys(gig)
sections = dict(gig)
assert keys(sections["showctl"]) == ["timecodeOut", "timecodeTarget", "timecodeFps", "timecodeOffsetMs", "chase",
                                     "chasePort", "chaseFreewheelMs", "chaseOnLoss", "osc", "dmx", "dmxHost"]
assert keys(dict(sections["showctl"])["osc"]) == ["enabled", "port", "feedback"]
assert keys(sections["remote"]) == ["enabled", "name", "port", "defaultPermissions"]
assert keys(dict(sections["remote"])["defaultPermissions"]) == ["transport", "setlist", "blackout", "brightness"]
assert sections["setlist"] == [("holdOnFailedPrepare", False)], sections["setlist"]
PY
echo "1 passed, 0 failed"
