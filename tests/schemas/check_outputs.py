#!/usr/bin/python3
"""Validates what uwbctl prints and what uwbd publishes against the JSON Schemas in schemas/.

  check_outputs.py schemas SCHEMA_DIR
  check_outputs.py uwbctl SCHEMA_DIR UWBCTL
  check_outputs.py uwbd SCHEMA_DIR UWBD MOSQUITTO MOSQUITTO_SUB

Every run ends with "N passed, N failed" and exits non-zero on the first kind of failure.
"""

import json
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import time

import jsonschema

RTLS_SETTINGS = 16


class Checks:
    def __init__(self, schema_dir):
        self.schema_dir = pathlib.Path(schema_dir)
        self.passed = 0
        self.failed = 0

    def validator(self, name):
        schema = json.loads((self.schema_dir / f"{name}.schema.json").read_text())
        return jsonschema.Draft202012Validator(schema)

    def expect(self, what, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAILED: {what}{': ' + detail if detail else ''}", file=sys.stderr)

    def validate(self, what, schema, document):
        errors = sorted(self.validator(schema).iter_errors(document), key=str)
        self.expect(f"{what} against {schema}", not errors,
                    "; ".join(e.message for e in errors[:3]) + f" in {json.dumps(document)[:300]}")

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 else 1


# Messages each schema must turn away: the shapes before this vocabulary, and near misses.
REFUSED = [
    ("tracker_frame", {"device": "t", "seq": 1, "time": "2026-12-15T08:00:00.123456Z",
                       "valid": True, "x_mm": 1, "y_mm": 2, "z_mm": 3, "anchors": []}),
    ("tracker_frame", {"time": "2026-12-15T08:00:00.123456Z", "first_value": 1,
                       "position_mm": [1, 2, 3], "position_valid": True, "anchors": []}),
    ("tracker_frame", {"type": "tracker_frame", "version": 2, "device": "t",
                       "time": "2026-12-15T08:00:00.123456Z", "first_value": 1,
                       "position_valid": False, "x_mm": 0, "anchors": []}),
    ("tracker_frame", {"type": "tracker_frame", "version": 2, "device": "t",
                       "time": "2026-12-15T08:00:00.123456Z", "first_value": 1,
                       "position_valid": True, "x_mm": 0, "y_mm": 0, "z_mm": 0,
                       "anchors": [{"number": 1, "label": "0x0a01", "values": [1, 2, 3, 4]}]}),
    ("beacon_point", {"device": "b", "time": "2026-12-15T08:00:00.123456Z", "distance_m": 2.689,
                      "angle_rad": 0.1047}),
    ("device_status", {"state": "online", "frames": 1, "invalid": 0, "reconnects": 0,
                       "dropped": 0, "since": "2026-12-15T08:00:00.123456Z"}),
    ("service_status", {"state": "online"}),
    # A track without its metres, one whose outlier flag contradicts its outcome.
    ("track", {"type": "track", "version": 2, "device": "t", "time": "2026-12-15T08:00:00.123456Z",
               "first_value": 1, "outcome": "updated", "outlier": False, "x_mm": 1, "y_mm": 2,
               "z_mm": 3, "vx_mm_s": 0, "vy_mm_s": 0, "vz_mm_s": 0, "sd_x_mm": 1, "sd_y_mm": 1,
               "sd_z_mm": 1}),
    ("track", {"type": "track", "version": 2, "device": "t", "time": "2026-12-15T08:00:00.123456Z",
               "first_value": 1, "outcome": "rejected", "outlier": False, "x_mm": 1, "y_mm": 2,
               "z_mm": 3, "x_m": 0.001, "y_m": 0.002, "z_m": 0.003, "vx_mm_s": 0, "vy_mm_s": 0,
               "vz_mm_s": 0, "sd_x_mm": 1, "sd_y_mm": 1, "sd_z_mm": 1}),
    # Unknown with zones; known without the frame it came from.
    ("zone_state", {"type": "zone_state", "version": 2, "device": "t",
                    "time": "2026-12-15T08:00:00.123456Z", "state": "unknown", "zones": []}),
    ("zone_state", {"type": "zone_state", "version": 2, "device": "t",
                    "time": "2026-12-15T08:00:00.123456Z", "state": "known", "zones": ["dock"]}),
    ("zone_event", {"type": "zone_event", "version": 2, "device": "t",
                    "time": "2026-12-15T08:00:00.123456Z", "first_value": 1, "zone": "dock",
                    "event": "entered"}),
]


def check_schemas(checks):
    for path in sorted(checks.schema_dir.glob("*.schema.json")):
        try:
            jsonschema.Draft202012Validator.check_schema(json.loads(path.read_text()))
            checks.expect(path.name, True)
        except (jsonschema.SchemaError, ValueError) as error:
            checks.expect(path.name, False, str(error)[:300])
    for schema, document in REFUSED:
        checks.expect(f"{schema} refuses {json.dumps(document)[:120]}",
                      not checks.validator(schema).is_valid(document))


# (uwbctl arguments after the program, schema, lines expected or None for "at least one")
UWBCTL_CASES = [
    (["--simulate", "--json", "rtls", "config"], "uwbctl_rtls_settings", 1),
    (["--simulate", "--json", "rtls", "set", "update-time", "200"], "uwbctl_rtls_settings", 1),
    (["--simulate", "--json", "rtls", "set", "label", "A2B"], "uwbctl_rtls_settings", 1),
    (["--simulate", "--json", "rtls", "set", "role", "tracker", "1"], "uwbctl_rtls_settings", 1),
    (["--simulate", "anchor", "--json", "rtls", "set", "position", "1", "-2", "3"],
     "uwbctl_rtls_settings", 1),
    (["--simulate", "--json", "rtls", "stream", "on"], "uwbctl_rtls_settings", 1),
    (["--simulate", "--json", "rtls", "restart"], "uwbctl_rtls_settings", 1),
    (["--simulate", "rtls", "listen", "--count", "3", "--format", "json"], "tracker_frame", 3),
    (["--simulate", "rtls", "listen", "--count", "2", "--format", "json", "--anchor-values",
      "emulator"], "tracker_frame", 2),
    (["--simulate", "rtls", "listen", "--count", "3", "--filter", "--format", "json"], "track", 3),
    (["--simulate", "--json", "beacon", "info"], "uwbctl_beacon_result", 1),
    (["--simulate", "--json", "beacon", "span", "auto"], "uwbctl_beacon_result", 1),
    (["--simulate", "--json", "beacon", "span", "1200"], "uwbctl_beacon_result", 1),
    (["--simulate", "--json", "beacon", "rs485", "--baud", "9600", "--parity", "odd"],
     "uwbctl_beacon_result", 1),
    (["--simulate", "--json", "beacon", "swap", "on"], "uwbctl_beacon_result", 1),
    (["--simulate", "beacon", "listen", "--count", "3", "--format", "json"], "beacon_point", 3),
    (["--simulate", "--json", "remote", "show"], "uwbctl_remote_result", 1),
    (["--simulate", "--json", "remote", "button", "hold"], "uwbctl_remote_result", 1),
    (["--json", "ports"], "uwbctl_ports", 1),
]


def check_uwbctl(checks, uwbctl):
    for args, schema, lines_expected in UWBCTL_CASES:
        what = "uwbctl " + " ".join(args)
        result = subprocess.run([uwbctl, *args], stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=60)
        lines = result.stdout.splitlines()
        checks.expect(f"{what}: exit status", result.returncode == 0, result.stderr.strip())
        checks.expect(f"{what}: {lines_expected} lines", len(lines) == lines_expected,
                      repr(result.stdout[:300]))
        for line in lines:
            try:
                document = json.loads(line)
            except ValueError as error:
                checks.expect(f"{what}: JSON", False, f"{error} in {line[:200]!r}")
                continue
            checks.validate(what, schema, document)
            if args[-2:] == ["rtls", "config"]:
                checks.expect(f"{what}: every setting", len(document) == RTLS_SETTINGS,
                              f"{len(document)} keys")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


UWBD_CONFIG = """site = "site.toml"

[mqtt]
host = "127.0.0.1"
port = {port}
topic_prefix = "schema"

[[device]]
name = "tracker-raw"
kind = "rtls"
simulate = "tracker"

[[device]]
name = "tracker-emulator"
kind = "rtls"
simulate = "tracker"
anchor_values = "emulator"
filter = true

[[device]]
name = "beacon-1"
kind = "beacon"
simulate = "beacon"
"""

# The simulated tracker's path lies inside this zone, so it is entered soon after the start.
UWBD_SITE = """[frame]
yaw_deg = 90
[zones]
dwell_s = 0.2
[[zone]]
name = "room"
corners_mm = [[-20000, -20000], [20000, -20000], [20000, 20000], [-20000, 20000]]
"""

# Topic below the prefix -> schema of its messages.
UWBD_TOPICS = {
    "tracker-raw/position": "tracker_frame",
    "tracker-emulator/position": "tracker_frame",
    "beacon-1/position": "beacon_point",
    "tracker-raw/status": "device_status",
    "tracker-emulator/status": "device_status",
    "beacon-1/status": "device_status",
    "uwbd/status": "service_status",
    "tracker-emulator/track": "track",
    "tracker-emulator/zone": "zone_state",
    "tracker-emulator/zone/event": "zone_event",
}


def check_uwbd(checks, uwbd, mosquitto, mosquitto_sub):
    with tempfile.TemporaryDirectory() as folder:
        port = free_port()
        broker_config = pathlib.Path(folder, "mosquitto.conf")
        broker_config.write_text(f"listener {port} 127.0.0.1\nallow_anonymous true\n")
        uwbd_config = pathlib.Path(folder, "uwbd.toml")
        uwbd_config.write_text(UWBD_CONFIG.format(port=port))
        pathlib.Path(folder, "site.toml").write_text(UWBD_SITE)
        broker = subprocess.Popen([mosquitto, "-c", str(broker_config)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        service = None
        try:
            if not wait_for_port(port, 10):
                checks.expect("the broker starts", False)
                return
            subscriber = subprocess.Popen(
                [mosquitto_sub, "-h", "127.0.0.1", "-p", str(port), "-t", "schema/#", "-v",
                 "-W", "30"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
            time.sleep(0.3)
            log = open(pathlib.Path(folder, "uwbd.log"), "w")
            service = subprocess.Popen([uwbd, "--config", str(uwbd_config)],
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            seen = {topic: 0 for topic in UWBD_TOPICS}
            for line in subscriber.stdout:
                topic, _, payload = line.rstrip("\n").partition(" ")
                topic = topic.removeprefix("schema/")
                if topic not in UWBD_TOPICS:
                    checks.expect(f"uwbd topic {topic} is known", False)
                    continue
                seen[topic] += 1
                try:
                    document = json.loads(payload)
                except ValueError as error:
                    checks.expect(f"uwbd {topic}: JSON", False, f"{error} in {payload[:200]!r}")
                    continue
                checks.validate(f"uwbd {topic}", UWBD_TOPICS[topic], document)
                if topic == "tracker-emulator/position":
                    checks.expect(f"uwbd {topic}: the emulator's meaning",
                                  all("emulator_quality" in a for a in document["anchors"]))
                if all(count >= (5 if topic.endswith(("position", "track")) else 1)
                       for topic, count in seen.items()):
                    break
            subscriber.terminate()
            subscriber.wait(5)
            for topic, count in seen.items():
                checks.expect(f"uwbd published on {topic}", count > 0)
        finally:
            if service is not None:
                service.terminate()
                service.wait(10)
            broker.terminate()
            broker.wait(10)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    checks = Checks(argv[2])
    if argv[1] == "schemas":
        check_schemas(checks)
    elif argv[1] == "uwbctl" and len(argv) == 4:
        check_uwbctl(checks, argv[3])
    elif argv[1] == "uwbd" and len(argv) == 6:
        check_uwbd(checks, *argv[3:6])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
