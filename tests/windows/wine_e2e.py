#!/usr/bin/env python3
"""vornel-cli.exe under Wine against the Linux vornel-sim, whose pseudo-terminal the Wine
prefix maps as a COM port: what a Windows user at a bench would see.

Run as: wine_e2e.py CASE (one test method name), with the environment the build sets:
VORNEL_CLI_EXE, VORNEL_WINE_RUN, VORNEL_MAP_PORT, WINEPREFIX, VORNEL_SIM, VORNEL_CLI,
VORNEL_HISTORY, VORNEL_MOSQUITTO. Each case maps a COM number of its own, so cases run side
by side in one prefix.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

ENV = os.environ
# A pack whose every field is fixed: the records then differ only in time and energy.
FIXED = ["--seed", "7", "--voltage", "5123", "--current", "-250", "--soc", "77", "--soh", "98",
         "--temperature", "251", "--state", "0x41", "--charge-min", "30", "--discharge-min",
         "90", "--capacity", "4567", "--energy", "2345"]
# Wine starts slowly on a busy machine; these bound a hang, they time nothing.
START_LIMIT = 60
CASE_PORTS = {}


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def windows_path(path):
    """The Wine name of a Linux path (drive Z: is the root)."""
    return "Z:" + path.replace("/", "\\")


class Sim:
    """vornel-sim on a pty of its own, unlisted."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([ENV["VORNEL_SIM"], "--no-announce", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
        line = self.proc.stdout.readline()
        match = re.search(r"(/dev/pts/\d+)", line)
        if not match:
            self.proc.kill()
            raise RuntimeError("vornel-sim did not start: " + line)
        self.pty = match.group(1)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)


class WineCli:
    """vornel-cli.exe running under Wine, its output read line by line as it comes."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(
            [ENV["VORNEL_WINE_RUN"], ENV["VORNEL_CLI_EXE"], *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, encoding="utf-8")

    def records(self, count, limit=START_LIMIT):
        """The next count JSON lines, or fewer when the program ends or the limit passes."""
        got = []
        deadline = time.monotonic() + limit
        while len(got) < count and time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            if line.startswith("{"):
                got.append(json.loads(line))
        return got

    def finish(self, limit=START_LIMIT):
        out, err = self.proc.communicate(timeout=limit)
        return self.proc.returncode, out, err

    def interrupt(self):
        """Ctrl+C, as Wine delivers it from SIGINT; the status and standard error. Once, on a
        loaded machine, Wine was seen not to act on a SIGINT: another comes when the first
        went unheard, which a run that hangs on its way out still fails."""
        for _ in range(3):
            self.proc.send_signal(signal.SIGINT)
            try:
                _, err = self.proc.communicate(timeout=15)
                return self.proc.returncode, err
            except subprocess.TimeoutExpired:
                continue
        self.proc.kill()
        _, err = self.proc.communicate()
        return None, err

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


def run_wine(*args, limit=START_LIMIT):
    return subprocess.run([ENV["VORNEL_WINE_RUN"], ENV["VORNEL_CLI_EXE"], *args],
                          capture_output=True, text=True, encoding="utf-8", timeout=limit)


def values_of(record):
    """What the pack said, without when it was heard and what was counted since."""
    return {k: v for k, v in record.items() if k not in ("time", "energy")}


class WineCliTest(unittest.TestCase):
    def setUp(self):
        self.port = CASE_PORTS[self._testMethodName]
        self.tmp = tempfile.mkdtemp(prefix="vornel-wine-")
        self.sims = []
        self.clis = []

    def tearDown(self):
        for cli in self.clis:
            cli.kill()
        for sim in self.sims:
            sim.stop()
        subprocess.run([ENV["VORNEL_MAP_PORT"], ENV["WINEPREFIX"], self.port, "--remove"],
                       check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start_sim(self, *args):
        sim = Sim(*args)
        self.sims.append(sim)
        subprocess.run([ENV["VORNEL_MAP_PORT"], ENV["WINEPREFIX"], self.port, sim.pty],
                       check=True)
        return sim

    def start_cli(self, *args):
        cli = WineCli(*args)
        self.clis.append(cli)
        return cli

    def test_lists_the_mapped_port(self):
        self.start_sim(*FIXED)
        result = run_wine("--list-ports")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(self.port, result.stdout.split())

    def test_prints_what_linux_prints_for_the_same_pack(self):
        sim = self.start_sim(*FIXED)
        result = run_wine("--port", self.port, "--count", "3", "--format", "jsonl")
        self.assertEqual(result.returncode, 0, result.stderr)
        on_windows = [json.loads(l) for l in result.stdout.splitlines() if l.startswith("{")]
        sim.stop()
        other = Sim(*FIXED)
        self.sims.append(other)
        linux = subprocess.run([ENV["VORNEL_CLI"], "--port", other.pty, "--count", "3",
                                "--format", "jsonl"], capture_output=True, text=True,
                               timeout=START_LIMIT)
        on_linux = [json.loads(l) for l in linux.stdout.splitlines() if l.startswith("{")]
        self.assertEqual(len(on_windows), 3)
        self.assertEqual([values_of(r) for r in on_windows], [values_of(r) for r in on_linux])

    def test_a_lost_port_ends_the_run_with_status_1(self):
        sim = self.start_sim(*FIXED)
        cli = self.start_cli("--port", self.port, "--format", "jsonl")
        self.assertEqual(len(cli.records(1)), 1)
        sim.stop()
        status, _, err = cli.finish()
        self.assertEqual(status, 1)
        self.assertIn("lost", err.lower())

    def test_with_reconnect_polling_resumes_when_the_pack_returns(self):
        sim = self.start_sim(*FIXED)
        cli = self.start_cli("--port", self.port, "--format", "jsonl", "--reconnect")
        self.assertEqual(len(cli.records(1)), 1)
        sim.stop()
        # The stale record of zeros, then the same pack again on a new pty under the name.
        stale = cli.records(1)
        self.assertTrue(stale and stale[0]["stale"], stale)
        self.start_sim(*FIXED)
        back = cli.records(2)
        self.assertEqual(len(back), 2)
        self.assertEqual(back[-1]["voltage"], 5123)
        self.assertFalse(back[-1]["stale"])

    def test_a_port_held_by_another_program_is_refused_with_the_reason(self):
        self.start_sim(*FIXED)
        holder = self.start_cli("--port", self.port, "--format", "jsonl")
        self.assertEqual(len(holder.records(1)), 1)
        result = run_wine("--port", self.port, "--count", "1")
        self.assertEqual(result.returncode, 1)
        self.assertIn("in use", result.stderr)

    def test_history_page_and_broker_reach_linux_programs(self):
        self.start_sim(*FIXED)
        history = os.path.join(self.tmp, "history.sqlite")
        http_port = free_tcp_port()
        mqtt_port = free_tcp_port()
        conf = os.path.join(self.tmp, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {mqtt_port} 127.0.0.1\nallow_anonymous true\n")
        broker = subprocess.Popen([ENV["VORNEL_MOSQUITTO"], "-c", conf],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for_port(mqtt_port)
            sub = subprocess.Popen(
                [ENV["VORNEL_MOSQUITTO_SUB"], "-p", str(mqtt_port), "-h", "127.0.0.1", "-v",
                 "-t", "vornel/#", "-C", "1", "-W", str(START_LIMIT)],
                stdout=subprocess.PIPE, text=True)
            cli = self.start_cli("--port", self.port, "--format", "jsonl",
                                 "--history", windows_path(history),
                                 "--http", f"127.0.0.1:{http_port}",
                                 "--mqtt", f"mqtt://127.0.0.1:{mqtt_port}", "--node", "bench")
            self.assertEqual(len(cli.records(2)), 2)
            with urllib.request.urlopen(f"http://127.0.0.1:{http_port}/metrics",
                                        timeout=10) as page:
                metrics = page.read().decode()
            self.assertRegex(metrics, r'vornel_pack_voltage_volts\{[^}]*\} 51\.23')
            topic, _, _ = sub.communicate(timeout=START_LIMIT)[0].partition(" ")
            self.assertTrue(topic.startswith("vornel/bench"), topic)
            status, err = cli.interrupt()
            self.assertEqual(status, 0, err)
        finally:
            broker.terminate()
            broker.wait(10)
        report = subprocess.run([ENV["VORNEL_HISTORY"], "--history", history, "export",
                                 "--last", "--format", "jsonl"], capture_output=True, text=True,
                                timeout=START_LIMIT)
        self.assertEqual(report.returncode, 0, report.stderr)
        samples = [json.loads(l) for l in report.stdout.splitlines() if l.startswith("{")]
        self.assertGreaterEqual(len(samples), 2)
        self.assertEqual(samples[0]["voltage"], 5123)


def wait_for_port(port):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def main():
    names = sorted(n for n in dir(WineCliTest) if n.startswith("test_"))
    # COM5 upwards, one per case, the same whichever case runs.
    for number, name in enumerate(names, start=5):
        CASE_PORTS[name] = f"COM{number}"
    if len(sys.argv) == 2 and sys.argv[1] == "--list":
        print("\n".join(names))
        return 0
    suite = unittest.TestSuite(WineCliTest(name) for name in sys.argv[1:] or names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
