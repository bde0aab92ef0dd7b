"""The ztx880q-sim program as a child process for the end-to-end tests of the
command port: offscreen, real time, on a free loopback port, its output read
line by line. The simulated instrument's state is read where the simulator
shows it: the "instrument: ..." lines it writes whenever what the instrument
does changes.
"""
import os
import queue
import re
import subprocess
import tempfile
import threading
import time

GIVE_UP = 60  # seconds: a bound for a hang, not a speed requirement

INSTRUMENT = re.compile(
    r"instrument: clock (?P<clock>[^|]+) \| divide (?P<divide>\d+) \| PRBS(?P<prbs>\d+) \| "
    r"resets (?P<resets>\d+) .*\| outputs 2633 (?P<o2633>on|off) 2611 (?P<o2611>on|off) "
    r"2622 (?P<o2622>on|off) \| DAC0 (?P<dac0>[\d. ]+) V \| DAC1 (?P<dac1>[\d. ]+) V \| "
    r"wipers (?P<wiper0>\d+) (?P<wiper1>\d+)")


def instrument_state(line):
    m = INSTRUMENT.search(line)
    if not m:
        return None
    s = m.groupdict()
    s["dac0"] = [float(v) for v in s["dac0"].split()]
    s["dac1"] = [float(v) for v in s["dac1"].split()]
    for key in ("divide", "prbs", "resets", "wiper0", "wiper1"):
        s[key] = int(s[key])
    return s


class Simulator:
    """ztx880q-sim as a child process, its output read line by line."""

    def __init__(self, sim, workdir, *args):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.proc = subprocess.Popen([sim, *args], cwd=workdir, env=env, text=True,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     errors="replace")
        self.lines = queue.Queue()
        self.seen = []
        self.state = None  # the instrument as last shown
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next_line(self, deadline):
        line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        if line is None:
            raise AssertionError("the simulator ended:\n" + "\n".join(self.seen))
        self.seen.append(line)
        state = instrument_state(line)
        if state:
            self.state = state
        return line

    def wait_for_line(self, pattern):
        deadline = time.monotonic() + GIVE_UP
        regex = re.compile(pattern)
        try:
            while True:
                m = regex.search(self.next_line(deadline))
                if m:
                    return m
        except queue.Empty:
            raise AssertionError(f"no line like {pattern!r}:\n" + "\n".join(self.seen)) from None

    def wait_for_instrument(self, predicate, what):
        """Until the instrument, as shown, satisfies predicate."""
        deadline = time.monotonic() + GIVE_UP
        try:
            while self.state is None or not predicate(self.state):
                self.next_line(deadline)
        except queue.Empty:
            raise AssertionError(f"the instrument never showed {what}; last: {self.state}") from None
        return self.state

    def stop(self):
        end_process(self.proc)
        self.proc.stdout.close()
        if self.own_folder:
            self.own_folder.cleanup()

    own_folder = None  # a folder of its own, gone with it


def end_process(proc):
    """Asks a child to end (SIGTERM), and kills it if it has not within GIVE_UP."""
    proc.terminate()
    try:
        proc.wait(timeout=GIVE_UP)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def start(sim, workdir=None, *args):
    """The simulator with its command port open on a free port: (Simulator, port).
    Its web page takes a free port too (--web=0), so that runs side by side
    never contend for port 80. Without a workdir it runs in a folder of its own
    (Simulator.workdir), with an empty settings file (Simulator.settings): no
    presets, and no start-up message to dismiss; the folder goes at stop()."""
    own_folder = None
    if workdir is None:
        own_folder = tempfile.TemporaryDirectory()
        workdir = own_folder.name
        open(os.path.join(workdir, "settings.cfg"), "w").close()
    process = Simulator(sim, workdir, "--remote=0", "--web=0", *args)
    process.own_folder = own_folder
    process.workdir = workdir
    process.settings = os.path.join(workdir, "settings.cfg")
    port = int(process.wait_for_line(r"remote: listening on 127\.0\.0\.1:(\d+)").group(1))
    process.wait_for_line(r"panel: USB CONNECTED, SN ZTX880Q-0001")
    return process, port
