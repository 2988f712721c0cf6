#!/usr/bin/env python3
"""Home Assistant over MQTT through Debian's mosquitto broker, started on
loopback by the test, and its mosquitto_sub as the reader: the discovery
configs Home Assistant needs, state values equal to the CSV records, the
availability through an unplug, a plug and a SIGKILL (the last will), and a
broker restart that leaves the logging alone and gets discovery again.

Usage: mqtt_e2e.py --binary PATH [unittest args]
"""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import kvx_e2e
from kvx_e2e import EMPTY, HEATER, SMPS, HeadlessRun, strip

NODE = "homeassistant/sensor/kvx_01A2B3/"
AVAILABILITY = "kvx/01A2B3/availability"


class MqttTest(unittest.TestCase):
    def setUp(self):
        for tool in ("mosquitto", "mosquitto_sub"):
            if not (shutil.which(tool) or os.access("/usr/sbin/" + tool, os.X_OK)):
                self.skipTest("%s is missing (packages mosquitto, mosquitto-clients)" % tool)
        self.dir = tempfile.mkdtemp(prefix="kvx-mqtt-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(lambda: shutil.rmtree(self.dir, ignore_errors=True))
        self.port = kvx_e2e.free_port()
        self.broker = None
        self.start_broker()
        self.addCleanup(self.stop_broker)
        self.readers = 0

    def start_broker(self):
        conf = os.path.join(self.dir, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % self.port)
        mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        self.broker = subprocess.Popen([mosquitto, "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        def listening():
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", self.port)) == 0
        kvx_e2e.wait_until(listening, 10, "the broker")

    def stop_broker(self):
        if self.broker and self.broker.poll() is None:
            self.broker.terminate()
            self.broker.wait()

    def subscribe(self):
        """A reader of everything the client publishes; returns a function giving (topic, payload) pairs."""
        self.readers += 1
        path = os.path.join(self.dir, "reader%d.txt" % self.readers)
        out = open(path, "w")
        reader = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-v", "-t",
                                   "homeassistant/#", "-t", "kvx/#"], stdout=out, stderr=subprocess.DEVNULL)
        self.addCleanup(out.close)
        self.addCleanup(reader.kill)
        time.sleep(0.3)

        def messages():
            pairs = []
            with open(path) as f:
                for line in f:
                    topic, _, payload = line.rstrip("\n").partition(" ")
                    if topic:
                        pairs.append((topic, "" if payload == "(null)" else payload))  # an empty payload
            return pairs
        return messages

    def wait_for(self, messages, test, what, timeout=30):
        kvx_e2e.wait_until(lambda: any(test(t, p) for t, p in messages()), timeout, what)

    def client(self, scenario, interval=1):
        return HeadlessRun(self, ["--mqtt=mqtt://127.0.0.1:%d" % self.port, "--mqtt-interval=%d" % interval,
                                  "--outlet-names=Heater", "1A2B3", "1", "0", "1", "1"],
                           scenario=scenario, logs=os.path.join(self.dir, "logs"))

    def test_discovery_state_equal_to_the_records_and_availability_through_unplug_plug_and_kill(self):
        scenario = {"strips": [strip("0x1A2B3", [HEATER, SMPS, EMPTY, EMPTY], summary_ms=50)],
                    "timeline": [{"atMs": 5000, "event": "unplug", "serial": "0x1A2B3"},
                                 {"atMs": 8000, "event": "plug", "serial": "0x1A2B3"}]}
        messages = self.subscribe()
        run = self.client(scenario)
        self.wait_for(messages, lambda t, p: t == "kvx/01A2B3/state", "a state message")
        configs = {t: p for t, p in messages() if t.startswith("homeassistant/")}
        power = json.loads(configs[NODE + "power_1/config"])
        self.assertEqual((power["name"], power["device_class"], power["state_class"], power["unit_of_measurement"]),
                         ("Heater power", "power", "measurement", "W"))
        self.assertEqual((power["state_topic"], power["availability_topic"]), ("kvx/01A2B3/state", AVAILABILITY))
        self.assertEqual(power["device"]["identifiers"], ["kvx_01A2B3"])
        self.assertEqual(power["device"]["sw_version"], "V2.0L10")
        energy = json.loads(configs[NODE + "energy_1/config"])
        self.assertEqual((energy["device_class"], energy["state_class"], energy["unit_of_measurement"]),
                         ("energy", "total_increasing", "Wh"))
        self.assertEqual(configs[NODE + "current_1/config"], "")  # power is measured: no current entity
        for key in ("voltage", "frequency", "temperature"):
            self.assertIn("unique_id", json.loads(configs[NODE + key + "/config"]))
        self.assertIn("homeassistant/binary_sensor/kvx_01A2B3/on/config", configs)

        self.wait_for(messages, lambda t, p: t == AVAILABILITY and p == "offline", "offline on the unplug")
        self.wait_for(messages, lambda t, p: t == AVAILABILITY and p == "online" and
                      [m for m in messages() if m == (AVAILABILITY, "offline")], "online again after the plug")
        self.wait_for(messages, lambda t, p: t == "kvx/01A2B3/state" and
                      len([m for m in messages() if m[0] == "kvx/01A2B3/state"]) >= 6, "more states")
        run.process.kill()
        run.wait()
        self.assertEqual(messages()[-1], (AVAILABILITY, "offline"))  # the last will

        states = [json.loads(p) for t, p in messages() if t == "kvx/01A2B3/state"]
        records = set()
        for name in run.files():
            for line in run.read(name).decode().splitlines()[6:]:
                records.add(tuple(int(v) for v in line.split(",")[2:6]))
        for state in states:
            self.assertIn(tuple(int(state["power_%d" % k]) for k in range(1, 5)), records)
            self.assertEqual(state["voltage"], 100)

    def test_a_broker_restart_leaves_the_logging_alone_and_gets_discovery_again(self):
        scenario = {"strips": [strip("0x1A2B3", [HEATER, EMPTY, EMPTY, EMPTY], summary_ms=50)]}
        messages = self.subscribe()
        run = self.client(scenario, interval=2)
        self.wait_for(messages, lambda t, p: t == NODE + "power_1/config", "discovery")
        self.stop_broker()
        before = run.record_count()
        time.sleep(3)
        self.assertGreaterEqual(run.record_count(), before + 2)  # the records go on
        self.start_broker()  # no persistence: only a client that sends discovery again fills it
        again = self.subscribe()
        self.wait_for(again, lambda t, p: t == NODE + "power_1/config" and p, "discovery after the restart", 60)
        self.wait_for(again, lambda t, p: t == AVAILABILITY and p == "online", "online after the restart")
        self.assertEqual(run.stop(), 0)
        self.wait_for(again, lambda t, p: t == AVAILABILITY and p == "offline", "offline at the stop")
        # A password only from a file that can be read, never in the URL.
        for bad in (["--mqtt=mqtt://kvx:secret@127.0.0.1"], ["--mqtt=mqtt://127.0.0.1", "--mqtt-password-file=/none"]):
            refused = subprocess.run([kvx_e2e.BINARY, "--headless", "--duration=1", *bad], capture_output=True,
                                     text=True, timeout=30)
            self.assertEqual(refused.returncode, 2, refused.stderr)
            self.assertNotIn("secret", refused.stderr)


if __name__ == "__main__":
    kvx_e2e.main()
