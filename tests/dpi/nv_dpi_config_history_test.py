#!/usr/bin/env python3
"""The real nv-dpi notes the configuration file it starts with in the version history beside it:
once, under the shared edit lock, never while another program holds that lock, and never into a
history folder that does not exist.

    nv_dpi_config_history_test.py --dpi BIN --source ROOT
"""
import argparse
import hashlib
import os
import re
import signal
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dpi_harness import Dpi, need, wait_for, test_user  # noqa: E402

ARGS = None
ENTRY = re.compile(r"^(\d{20})-(api|external|startup)-([0-9a-f]{64})\.jsonc$")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def sha256sum(path):
    return subprocess.run(["sha256sum", path], capture_output=True, text=True, check=True).stdout.split()[0]


class StartupNote(unittest.TestCase):
    def setUp(self):
        self.dpi = Dpi()
        self.proc = None
        self.history = self.dpi.path("config-history")

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.dpi.cleanup()

    def make_history(self):
        os.mkdir(self.history, 0o700)
        self.dpi.own(self.history)

    def run_until_capturing(self):
        """Starts the engine on a looping replay and stops it once records flow: the start-up
        note is taken before the capture loop begins."""
        self.proc = self.dpi.start(["--", "-c", self.dpi.config, "-r", ARGS.sample, "-L"])
        flows = self.dpi.path("flows.jsonl")
        wait_for(lambda: self.proc.poll() is not None or (os.path.exists(flows) and os.path.getsize(flows)),
                 "first records")
        self.assertIsNone(self.proc.poll(), self.dpi.log_text()[-2000:])
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=60), 0, self.dpi.log_text()[-2000:])
        self.dpi.log_file.close()
        self.dpi.out_file.close()
        os.remove(flows)

    def entries(self):
        names = sorted(os.listdir(self.history), reverse=True)
        for name in names:
            self.assertRegex(name, ENTRY)
        return [ENTRY.match(n).groups() + (n,) for n in names]

    def test_first_start_records_the_file_then_outside_edits_are_external(self):
        need(self, subprocess.run(["which", "sha256sum"], capture_output=True).returncode == 0, "sha256sum")
        self.dpi.write_config()
        self.make_history()
        self.run_until_capturing()
        entries = self.entries()
        self.assertEqual(len(entries), 1)
        stamp, source, version, name = entries[0]
        self.assertEqual(source, "startup")
        self.assertEqual(version, sha256sum(self.dpi.config))
        entry = os.path.join(self.history, name)
        self.assertEqual(stat.S_IMODE(os.lstat(entry).st_mode), 0o600)
        self.assertEqual(sha256(entry), version)
        lock = self.dpi.config + ".lock"
        self.assertTrue(stat.S_ISREG(os.lstat(lock).st_mode))
        self.assertEqual(stat.S_IMODE(os.lstat(lock).st_mode), 0o600)

        # The same file again adds nothing; an edited one is recorded as found on disk.
        self.run_until_capturing()
        self.assertEqual(len(self.entries()), 1)
        self.dpi.write_config(engine={"stats_interval_sec": 5})
        self.run_until_capturing()
        entries = self.entries()
        self.assertEqual([e[1] for e in entries], ["external", "startup"])
        self.assertEqual(entries[0][2], sha256sum(self.dpi.config))
        self.assertGreater(int(entries[0][0]), int(stamp))

    def test_a_held_lock_or_a_missing_folder_records_nothing(self):
        need(self, subprocess.run(["which", "flock"], capture_output=True).returncode == 0, "flock (util-linux)")
        self.dpi.write_config()
        self.run_until_capturing()
        self.assertFalse(os.path.exists(self.history))

        self.make_history()
        # The lock file belongs to the engine's user, as it does when the lifecycle tool edits.
        lock = self.dpi.config + ".lock"
        os.close(os.open(lock, os.O_CREAT | os.O_WRONLY, 0o600))
        self.dpi.own(lock)
        holder = subprocess.Popen(["flock", "-o", lock, "sh", "-c", "echo held; exec sleep 60"],
                                  stdout=subprocess.PIPE, text=True, start_new_session=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "held")
            self.run_until_capturing()
            self.assertEqual(os.listdir(self.history), [])
        finally:
            os.killpg(holder.pid, signal.SIGKILL)
            holder.wait()
            holder.stdout.close()
        self.assertNotIn("config history", self.dpi.log_text())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--dpi", required=True)
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.dpi = os.path.abspath(ARGS.dpi)
    ARGS.sample = os.path.join(os.path.abspath(ARGS.source), "engine/dpi/share/sample.pcap")
    Dpi.binary = ARGS.dpi
    Dpi.sample = ARGS.sample
    if os.geteuid() == 0:
        test_user()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
