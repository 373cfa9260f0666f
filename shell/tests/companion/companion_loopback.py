#!/usr/bin/env python3
"""The companion plugin in the program itself, through its loopback door with curl as the client.

Usage: companion_loopback.py <lf-stagehand>

Starts `lf-stagehand --loopback Show.LFSHOW set.Zip notes.txt missing.zip` in a folder of its own
(with XDG folders there) and checks: the show files are pending as typed, the 21 commands answer
their exact texts, unknown commands and bad arguments are refused with the shell's texts, the
keep-screen-on flag starts as the saved setting and then follows the page, and diagnostics
carries the platform record. Every wait is for an event, bounded by GUARD.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

GUARD = 120.0

PERMISSIONS = ('{"states":{"bluetooth":"not-required","localNetwork":"not-required",'
               '"nearbyWifi":"not-required","notifications":"not-required"}}')
NOTIFY = '{"supported":false,"permission":"not-required","enabled":false,"scheduled":0}'
MIDI = '{"supported":false,"devices":[],"openId":null}'


def platform(keep):
    return ('{"platform":"windows","osVersion":"","showMode":false,"multicastLock":false,"wifiLock":false,'
            '"wakeLock":false,"batteryExempt":true,"keepScreenOn":' + keep + ',"audioSession":"n/a",'
            '"wifiSsid":null,"wifiBound":false,"dnd":null,"screenLockSecure":null,"powerSave":null,'
            '"phoneBatteryPct":null,"phoneCharging":null,"audioRoute":null,"mediaVolumePct":null}')


class Program:
    def __init__(self, program, folder, args):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=folder, XDG_DATA_HOME=f"{folder}/data", XDG_CONFIG_HOME=f"{folder}/config",
                   XDG_CACHE_HOME=f"{folder}/cache", NO_COLOR="1",
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={folder}/no-bus",
                   ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        self.proc = subprocess.Popen([program, "--loopback", *args], cwd=folder, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        until = time.monotonic() + GUARD
        with self.cond:
            while True:
                m = next((re.search(r"loopback: http://127\.0\.0\.1:(\d+)/\?token=(\w+)", l) for l in self.lines
                          if "loopback: " in l), None)
                if m:
                    break
                if time.monotonic() > until or self.proc.poll() is not None:
                    raise AssertionError("no door; output:\n" + "\n".join(self.lines))
                self.cond.wait(0.5)
        self.port, self.token = int(m.group(1)), m.group(2)

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def invoke(self, command, args=None):
        """(status, body text) of one invoke through curl."""
        url = f"http://127.0.0.1:{self.port}/__lf/invoke/{command.replace('|', '%7C')}?token={self.token}"
        out = subprocess.run(
            ["curl", "-sS", "--max-time", str(int(GUARD)), "-X", "POST", "-H",
             f"Origin: http://127.0.0.1:{self.port}", "-H", "Content-Type: application/json", "--data-binary",
             json.dumps({} if args is None else args, separators=(",", ":")), "-w", "\n%{http_code}", url],
            check=True, capture_output=True, text=True).stdout
        body, _, status = out.rpartition("\n")
        return int(status), body

    def end(self):
        self.invoke("app_exit", {"mode": "stop"})
        try:
            self.proc.wait(GUARD)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("the program did not end after app_exit")


failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}:\n  got      {got!r}\n  expected {expected!r}")


def main():
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="lf-companion-") as folder:
        for name in ("Show.LFSHOW", "set.Zip", "notes.txt"):
            with open(os.path.join(folder, name), "w") as f:
                f.write("x")
        p = Program(program, folder, ["Show.LFSHOW", "set.Zip", "notes.txt", "missing.zip", "set.Zip"])
        try:
            plugin = "plugin:lf-mobile|"
            check("first take", p.invoke(plugin + "take_pending_open_files"), (200, '["Show.LFSHOW","set.Zip"]'))
            check("second take", p.invoke(plugin + "take_pending_open_files"), (200, "[]"))
            reminder = {"id": "r1", "atMs": 4.0e12, "title": "Soundcheck", "body": "Stage A", "url": None}
            cases = [
                ("platform_status", {}, platform("true")),  # the saved setting, copied at start
                ("check_permissions", {}, PERMISSIONS),
                ("request_permissions", {"permissions": ["bluetooth"]}, PERMISSIONS),
                ("request_battery_exemption", {}, "true"),
                ("open_app_settings", {}, "null"),
                ("open_system_settings", {"page": "dnd"}, "null"),
                ("move_to_background", {}, "null"),
                ("open_store_page", {}, "null"),
                ("haptic", {"kind": "warning"}, "null"),
                ("take_pending_open_files", {}, "[]"),
                ("request_review", {}, '{"available":false}'),
                ("check_app_update", {}, '{"supported":false,"available":false}'),
                ("safe_area_insets", {}, '{"top":0.0,"bottom":0.0,"left":0.0,"right":0.0}'),
                ("share", {"text": "a b", "subject": None, "email": None, "title": None}, '{"shared":false}'),
                ("notify_status", {}, NOTIFY),
                ("notify_request", {}, NOTIFY),
                ("notify_schedule", {"reminders": [reminder, reminder]}, '{"scheduled":0}'),
                ("notify_cancel_all", {}, '{"scheduled":0}'),
                ("midi_devices", {}, MIDI),
                ("midi_open", {"id": 7}, MIDI),
                ("set_keep_screen_on", {"value": False}, "null"),
            ]
            check("commands in the table", len({c[0] for c in cases}), 21)
            for name, args, text in cases:
                check(name, p.invoke(plugin + name, args), (200, text))
            # The page's flag, while the setting stays true.
            check("after set_keep_screen_on false", p.invoke(plugin + "platform_status"), (200, platform("false")))
            status, settings = p.invoke("settings_get")
            check("settings_get", (status, json.loads(settings).get("keepScreenOn")), (200, True))
            status, diagnostics = p.invoke("diagnostics")
            check("diagnostics platform", (status, json.loads(diagnostics).get("platform")),
                  (200, json.loads(platform("false"))))
            refusals = [
                ("vibrate", {}, "command `vibrate` not found"),
                ("notify_schedule", {"reminders": [{"id": "r1", "atMs": 4.0e12, "title": "Soundcheck"}]},
                 "invalid argument `reminders` for command `notify_schedule`: missing field `body`"),
                ("open_system_settings", {}, "command `open_system_settings` is missing the required key `page`"),
            ]
            for name, args, error in refusals:
                check("refused " + name, p.invoke(plugin + name, args), (400, json.dumps(error)))
        finally:
            p.end()
        check("exit status", p.proc.returncode, 0)
    if failures:
        print("\n".join(failures))
        print("program output:\n" + "\n".join(p.lines[-30:]))
        sys.exit(1)
    print("companion plugin through the loopback door: all checks passed")


if __name__ == "__main__":
    main()
