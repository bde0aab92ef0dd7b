#!/usr/bin/python3
"""The command port driven by the client software bench users already run,
unchanged, against the ztx880q-sim program (offscreen, real time): the
PyMeasure driver of python/ on PyMeasure's own instrument base class, lxi-tools'
`lxi scpi --raw`, and `nc -N` (which half-closes once it has sent).

    clients_end_to_end.py <ztx880q-sim> <python/ folder>

The PyMeasure session is printed as it goes (what was called, what came back).
"""
import logging
import os
import socket
import subprocess
import sys
import tempfile
import unittest

from simulator import GIVE_UP, Simulator, start

SIM, DRIVER = sys.argv[1], sys.argv[2]
sys.path.insert(0, DRIVER)

from ztx880q import ZTX880Q, ZTX880QError  # noqa: E402


def say(text):
    print(text, flush=True)


class Clients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim, cls.port = start(SIM)
        cls.settings = cls.sim.settings
        cls.resource = f"TCPIP::127.0.0.1::{cls.port}::SOCKET"

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def test_pymeasure_driver(self):
        gen = ZTX880Q(self.resource, timeout=GIVE_UP * 1000)
        try:
            self.run_session(gen)
        finally:
            gen.adapter.connection.close()

    def run_session(self, gen):
        say(f"gen = ZTX880Q({self.resource!r})")
        say(f"gen.id -> {gen.id!r}")
        self.assertRegex(gen.id, r"^ORVA,ZTX880Q,ZTX880Q-0001,\d+\.\d+\.\d+$")
        say(f"gen.limits -> {gen.limits}")
        self.assertEqual(gen.limits["D1"], (0.0, 3.3))
        self.assertEqual(gen.limits["AMP_2622"], (0.5, 1.7))
        self.assertEqual(gen.limits["DIV"], (2, 512))

        gen.write("NO:SUCH:COMMAND")
        say(f"gen.status (after an unknown command) -> {gen.status}")
        self.assertEqual(gen.status & 4, 4)  # the error queue
        gen.clear()
        say(f"gen.clear(); gen.status -> {gen.status}")
        self.assertEqual(gen.status, 0)
        gen.reset()
        say(f"gen.reset(); gen.complete -> {gen.complete}")
        self.assertEqual(gen.check_errors(), [])
        say(f"gen.scpi_version -> {gen.scpi_version!r}, gen.self_test() -> {gen.self_test()}, "
            f"gen.connected -> {gen.connected}, gen.questionable -> {gen.questionable}")
        self.assertEqual(gen.scpi_version, "1999.0")

        settings = [
            ("clock_source", "INT"), ("clock_band", 4), ("sync_divider", 100),
            ("sync_mode", "EYE"), ("prbs_pattern", 7), ("output_data1", True),
            ("output_clock1", True), ("output_data2", True),
            ("d1", 0.1 * 33), ("d2", 1.25), ("c1", 0.75), ("c2", 2.5), ("amp_2622", 1.7),
            ("phs3_2633", 1.0), ("amp1_2633", 2.0), ("phs4_2611", 0.25), ("vbias", 3.0),
        ]
        for name, value in settings:
            setattr(gen, name, value)
            back = getattr(gen, name)
            say(f"gen.{name} = {value!r}; gen.{name} -> {back!r}")
            if isinstance(value, float):
                self.assertAlmostEqual(back, value, places=6)
            else:
                self.assertEqual(back, value)
        say(f"gen.reference_clock -> {gen.reference_clock!r}")
        self.assertEqual(gen.reference_clock, "1581MHz - 1731MHz")
        gen.prbs_reset()

        gen.add_preset("10 Gb/s")
        gen.add_preset("Café 12.5")
        say(f"gen.presets -> {gen.presets}, gen.preset -> {gen.preset}")
        self.assertEqual(gen.presets, ["10 Gb/s", "Café 12.5"])
        gen.preset = "10 Gb/s"
        say(f"gen.preset = '10 Gb/s'; gen.preset -> {gen.preset}")
        self.assertEqual(gen.preset, 1)

        for name, value in (("d1", 3.4), ("amp_2622", 0.4), ("clock_band", 11),
                            ("sync_divider", 101), ("prbs_pattern", 9)):
            with self.assertRaises(ValueError):
                setattr(gen, name, value)
            say(f"gen.{name} = {value!r} -> ValueError (not sent)")
        gen.write("ANAL:D1 9")
        with self.assertRaises(ZTX880QError) as refused:
            gen.raise_errors()
        say(f"gen.write('ANAL:D1 9'); gen.raise_errors() -> ZTX880QError: {refused.exception}")
        self.assertIn("-222", str(refused.exception))

        # An error queued before a set is not blamed on it.
        gen.write("ANAL:D1 9")
        gen.d1 = 1.0
        say(f"gen.write('ANAL:D1 9'); gen.d1 = 1.0 -> done; gen.d1 -> {gen.d1}, "
            f"gen.stale_errors -> {gen.stale_errors}")
        self.assertEqual(gen.d1, 1.0)
        self.assertEqual(gen.stale_errors[-1], (-222, "Data out of range"))
        # A name that is not one line is refused before it is sent.
        for name in ("two\nlines", "tab\there", "x" * 30):
            with self.assertRaises(ValueError):
                gen.add_preset(name)
            say(f"gen.add_preset({name!r}) -> ValueError (not sent)")
        self.assertEqual(gen.presets, ["10 Gb/s", "Café 12.5"])
        self.assertEqual(gen.check_errors(), [])

        gen.reset()
        say(f"gen.reset(); gen.output_data2 -> {gen.output_data2}, gen.d1 -> {gen.d1}, "
            f"gen.presets -> {gen.presets}, gen.preset -> {gen.preset}")
        self.assertFalse(gen.output_data2)
        self.assertEqual(gen.d1, 0.5)
        self.assertEqual(gen.presets, ["10 Gb/s", "Café 12.5"])
        self.assertIsNone(gen.preset)
        # With none selected a set edits no stored preset; selecting one applies it.
        gen.d1 = 2.5
        gen.preset = 1
        say(f"gen.d1 = 2.5; gen.preset = 1; gen.d1 -> {gen.d1}")
        self.assertEqual(gen.d1, 1.0)
        gen.preset = None
        self.assertIsNone(gen.preset)

    def test_lxi_tools_raw(self):
        for command, answer in (("*IDN?", r"^ORVA,ZTX880Q,ZTX880Q-0001,"),
                                ("ANAL:D1 1.5;*OPC?", r"^1$"), ("ANAL:D1?", r"^1\.5$")):
            run = subprocess.run(["lxi", "scpi", "--address", "127.0.0.1", "--port",
                                  str(self.port), "--raw", "--timeout", "10", command],
                                 capture_output=True, text=True, timeout=GIVE_UP)
            say(f"$ lxi scpi --address 127.0.0.1 --port {self.port} --raw {command!r}\n"
                f"{run.stdout.rstrip()}")
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertRegex(run.stdout.strip(), answer)

    def test_nc_half_close(self):
        lines = "*IDN?\nANAL:D1 1.5;*OPC?\nANAL:D1?;:SYST:ERR?\n"
        for _ in range(10):
            run = subprocess.run(["nc", "-N", "127.0.0.1", str(self.port)], input=lines,
                                 capture_output=True, text=True, timeout=GIVE_UP)
            self.assertEqual(run.returncode, 0, run.stderr)
            answers = run.stdout.splitlines()
            self.assertEqual(len(answers), 3, run.stdout)
            self.assertRegex(answers[0], r"^ORVA,ZTX880Q,ZTX880Q-0001,")
            self.assertEqual(answers[1:], ["1", '1.5;0,"No error"'])
        say(f"$ printf {lines!r} | nc -N 127.0.0.1 {self.port}\n{run.stdout.rstrip()}")


class StartAndEnd(unittest.TestCase):
    """A client that connects the moment the port opens, and the end of the program."""

    def test_first_answer_is_true_and_quit_closes_in_order(self):
        with tempfile.TemporaryDirectory() as workdir:
            open(os.path.join(workdir, "settings.cfg"), "w").close()
            sim = Simulator(SIM, workdir, "--remote=0", "--headless")
            try:
                port = int(sim.wait_for_line(r"remote: listening on 127\.0\.0\.1:(\d+)").group(1))
                # At once: the program may still be starting.
                client = socket.create_connection(("127.0.0.1", port), timeout=GIVE_UP)
                client.sendall(b"*IDN?;:SYST:CONN?;:OUTP:DATA2 ON;:SYST:ERR?\n")
                answer = client.makefile("rb").readline().decode()
                say(f"first answer: {answer!r}")
                self.assertRegex(answer, r'^ORVA,ZTX880Q,ZTX880Q-0001,[^;]+;1;0,"No error"\n$')
                # SIGTERM: the answers given, then an orderly end (no reset).
                client.sendall(b"*OPC?\n")
                self.assertEqual(client.recv(100), b"1\n")
                sim.proc.terminate()
                self.assertEqual(client.recv(100), b"")
                client.close()
            finally:
                sim.stop()


if __name__ == "__main__":
    logging.basicConfig(level=logging.WARNING)
    unittest.main(argv=[sys.argv[0], "-v"])
