"""Runs the real nv-dpi for the process tests: private folders, the unprivileged test user,
configurations, and waiting on log lines and files (never on fixed times)."""
import argparse
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

TEST_USER = "nv-test"
WAIT_SEC = 60


def strict_json(text):
    """json.loads that refuses duplicate members and the NaN and Infinity constants."""
    def pairs(items):
        names = [k for k, _ in items]
        if len(names) != len(set(names)):
            raise ValueError("duplicate member")
        return dict(items)

    def refuse(name):
        raise ValueError("constant " + name)

    return json.loads(text, object_pairs_hook=pairs, parse_constant=refuse)


def api_test_args(runs_name, *extra, tools=()):
    """Reads an API process test's command line (--dpi, --source, --build and the extra options),
    points Dpi at the engine and its sample capture and answers (args, the rest for unittest).
    Runs live in the build tree because the API's trust checks refuse world-writable ancestors
    such as /tmp."""
    parser = argparse.ArgumentParser()
    for name in ("--dpi", "--source", "--build") + extra:
        parser.add_argument(name, required=True)
    args, rest = parser.parse_known_args()
    for tool in tools:
        if shutil.which(tool) is None:
            sys.exit("missing tool: " + tool)
    Dpi.binary = os.path.abspath(args.dpi)
    Dpi.sample = os.path.join(os.path.abspath(args.source), "engine/dpi/share/sample.pcap")
    runs = os.path.join(os.path.abspath(args.build), runs_name)
    os.makedirs(runs, 0o755, exist_ok=True)
    tempfile.tempdir = runs
    if os.geteuid() == 0:
        test_user()
    return args, rest


def oracles_required():
    return os.environ.get("NV_REQUIRE_ORACLES") == "1" or os.environ.get("CI") == "true"


def need(test, present, what):
    if present:
        return
    if oracles_required():
        test.fail(f"oracle missing where oracles are required: {what}")
    raise unittest.SkipTest(f"oracle missing: {what} (run scripts/install-deps)")


def test_user():
    """The unprivileged user the engine runs as when the tests run as root."""
    if os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam(TEST_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", TEST_USER],
                       check=True)
        return pwd.getpwnam(TEST_USER)


def wait_for(condition, what, timeout=WAIT_SEC):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


class Dpi:
    """Paths of one test's engine run, in a private folder the engine's user owns."""

    binary = None
    sample = None

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="nv-dpi-test-")
        os.chmod(self.dir, 0o700)
        for sub in ("plugins", "overrides"):
            os.mkdir(os.path.join(self.dir, sub), 0o700)
        self.user = test_user()
        if self.user is not None:
            for root, dirs, _ in os.walk(self.dir):
                for d in dirs:
                    os.chown(os.path.join(root, d), self.user.pw_uid, self.user.pw_gid)
            os.chown(self.dir, self.user.pw_uid, self.user.pw_gid)
        self.config = self.path("config.jsonc")
        self.log = self.path("nv-dpi.log")
        self.out = self.path("nv-dpi.out")

    def path(self, name):
        return os.path.join(self.dir, name)

    def cleanup(self):
        for f in (getattr(self, "log_file", None), getattr(self, "out_file", None)):
            if f is not None:
                f.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def own(self, path):
        if self.user is not None:
            os.chown(path, self.user.pw_uid, self.user.pw_gid)

    def document(self, **sections):
        doc = {
            "engine": {"stats_interval_sec": 0, "plugin_root": self.path("plugins"),
                       "plugin_override_root": self.path("overrides"), "plugin_trust": {"mode": "permissive"}},
            "flow_table": {"buffer_ring_bytes": 256},
            "direction": {"local_subnets": ["192.168.0.0/16"]},
            "flow_logger": {"update_interval_sec": 30, "backends": {
                "lines": {"enabled": True, "type": "json", "path": self.path("flows.jsonl")},
                "history": {"enabled": True, "type": "parquet", "path": self.path("store"),
                            "retention": {"enabled": False}}}},
            "api": {"enabled": False},
        }
        for key, value in sections.items():
            if isinstance(value, dict) and isinstance(doc.get(key), dict):
                doc[key].update(value)
            else:
                doc[key] = value
        return doc

    def write_config(self, text=None, **sections):
        with open(self.config, "w") as f:
            f.write(text if text is not None else json.dumps(self.document(**sections), indent=1))
        self.own(self.config)
        return self.config

    def command(self, args, caps=False):
        prefix = []
        if self.user is not None:
            prefix = ["setpriv", "--reuid", str(self.user.pw_uid), "--regid", str(self.user.pw_gid), "--clear-groups"]
            if caps:
                prefix += ["--inh-caps", "+net_raw", "--ambient-caps", "+net_raw"]
        return prefix + [self.binary] + args

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("NOTIFY_", "WATCHDOG_", "NV_"))}
        env["HOME"] = self.dir
        env["XDG_DATA_HOME"] = self.dir
        env.update(extra or {})
        return env

    def run(self, args, extra_env=None, stdin=subprocess.DEVNULL, caps=False, timeout=WAIT_SEC):
        return subprocess.run(self.command(args, caps), env=self.env(extra_env), stdin=stdin, capture_output=True,
                              text=True, timeout=timeout, cwd=self.dir)

    def start(self, args, extra_env=None, caps=False, shell_pid=False):
        command = self.command(args, caps)
        if shell_pid:
            # The watchdog is meant for the process that the service manager started.
            command = ["sh", "-c", 'WATCHDOG_PID=$$ exec "$@"', "sh"] + command
        self.log_file = open(self.log, "w")
        self.out_file = open(self.out, "w")
        return subprocess.Popen(command, env=self.env(extra_env), stdin=subprocess.DEVNULL, stdout=self.out_file,
                                stderr=self.log_file, cwd=self.dir)

    def log_text(self):
        with open(self.log) as f:
            return f.read()

    def wait_log(self, text, count=1):
        return wait_for(lambda: self.log_text().count(text) >= count, f"log line {text!r}")

    def records(self, path=None):
        with open(path or self.path("flows.jsonl")) as f:
            return [json.loads(line) for line in f if line.strip()]
