#!/usr/bin/python3
"""The command port end to end with a real VISA client: PyVISA over its
pure-Python backend, against the ztx880q-sim program (offscreen, real time).

    pyvisa_end_to_end.py <ztx880q-sim> <examples/sweep.py>
"""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

import pyvisa

from simulator import GIVE_UP, start

SIM, SWEEP = sys.argv[1], sys.argv[2]


def open_client(rm, port):
    return rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET", read_termination="\n",
                            write_termination="\n", encoding="utf-8", timeout=GIVE_UP * 1000)


class CommandPort(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim, cls.port = start(SIM)
        cls.rm = pyvisa.ResourceManager("@py")
        cls.a = open_client(cls.rm, cls.port)
        cls.b = open_client(cls.rm, cls.port)

    @classmethod
    def tearDownClass(cls):
        cls.a.close()
        cls.b.close()
        cls.rm.close()
        cls.sim.stop()

    def setUp(self):
        self.a.write("*CLS")
        self.b.write("*CLS")

    def test_identifies_itself_and_its_connection(self):
        self.assertRegex(self.a.query("*IDN?"), r"^ORVA,ZTX880Q,ZTX880Q-0001,\d+\.\d+\.\d+$")
        self.assertEqual(self.a.query("SYST:CONN?"), "1")
        self.assertEqual(self.a.query("*OPC?"), "1")

    def test_sets_reach_the_instrument_and_queries_answer(self):
        a, sim = self.a, self.sim
        a.write("PRBS:PATT 15;:OUTP:DATA1 OFF;CLOC1 OFF;DATA2 OFF")
        sim.wait_for_instrument(
            lambda s: s["prbs"] == 15 and (s["o2633"], s["o2611"], s["o2622"]) == ("off",) * 3,
            "PRBS15, outputs off")
        a.write("PRBS:PATTERN 7;:OUTPUT:DATA1 ON")
        a.write("ANAL:D1 1.65;ANAL:C1 3.3;ANAL:AMP_2622 1.7")
        a.write("CLOC:SOUR INT;BAND 4;:SYNC:DIV 100")
        state = sim.wait_for_instrument(
            lambda s: s["prbs"] == 7 and s["o2633"] == "on" and s["clock"] == "VCO band 4"
            and s["divide"] == 100 and abs(s["dac0"][3] - 1.649) < 0.002
            and abs(s["dac1"][2] - 3.299) < 0.002,
            "PRBS7, data 1 on, VCO band 4, divide 100, D1 1.65 V, C1 3.3 V")
        self.assertEqual(state["wiper1"], 124)  # AMP_2622 1.7 V
        self.assertEqual(a.query("PRBS:PATT?;:OUTP:DATA1?;CLOC1?;:CLOC:SOUR?;BAND?;REF?"),
                         '7;1;0;INT;4;"1581MHz - 1731MHz"')
        self.assertEqual(a.query("ANAL:D1?;C1?;AMP_2622?;:SYNC:DIV?;MODE?"), "1.65;3.3;1.7;100;RING")
        self.assertEqual(a.query("SYST:ERR?"), '0,"No error"')

        # Refused: nothing changes, and the reason is queued.
        a.write("ANAL:D1 3.4")
        self.assertEqual(a.query("SYST:ERR?"), '-222,"Data out of range"')
        self.assertEqual(a.query("ANAL:D1?"), "1.65")

    def test_two_clients_share_the_panel_but_not_their_errors(self):
        a, b = self.a, self.b
        # What one has done (its *OPC? answered), the other sees.
        self.assertEqual(a.query("ANAL:D2 2.25;*OPC?"), "1")
        self.assertEqual(b.query("ANAL:D2?"), "2.25")
        a.write("NO:SUCH:COMMAND")
        self.assertEqual(b.query("SYST:ERR?"), '0,"No error"')
        self.assertEqual(a.query("SYST:ERR?"), '-113,"Undefined header"')
        # Both at once: each gets its own answers, in its own order.
        for i in range(20):
            a.write(f"ANAL:C2 {i / 10}")
            b.write("SYST:CONN?")
            self.assertEqual(a.query("ANAL:C2?"), str(i / 10) if i % 10 else f"{i // 10}")
            self.assertEqual(b.read(), "1")

    def test_a_client_leaving_mid_line_changes_nothing(self):
        a, sim = self.a, self.sim
        a.write("ANAL:PHS3_2633 0.75;:OUTP:DATA2 OFF;CLOC1 OFF")
        sim.wait_for_instrument(
            lambda s: abs(s["dac0"][0] - 0.749) < 0.002 and (s["o2622"], s["o2611"]) == ("off",) * 2,
            "PHS3_2633 0.75 V, data 2 and clock 1 off")
        with socket.create_connection(("127.0.0.1", self.port)) as raw:
            raw.sendall(b"OUTP:DATA2 ON\nANAL:PHS3_2633 3")
        sim.wait_for_line(r"remote: .* left in the middle of a line; the unfinished line was dropped")
        # A change after it marks where the instrument has caught up.
        a.write("OUTP:CLOC1 ON")
        state = sim.wait_for_instrument(lambda s: s["o2611"] == "on", "clock 1 on")
        self.assertEqual(state["o2622"], "on")  # its whole line ran
        self.assertAlmostEqual(state["dac0"][0], 0.749, delta=0.002)  # the half line did not
        self.assertEqual(a.query("ANAL:PHS3_2633?"), "0.75")

    def test_presets_are_saved_and_swept_by_the_example(self):
        a = self.a
        a.write('ANAL:D1 1.0;:PRES:ADD "10 Gb/s";:ANAL:D1 2.0;:PRES:ADD "12.5 Gb/s"')
        a.write("SYST:SAVE")
        self.assertEqual(a.query("*OPC?;SYST:ERR?"), '1;0,"No error"')
        with open(self.sim.settings, encoding="utf-8") as f:
            saved = f.read()
        self.assertIn("10 Gb/s", saved)
        self.assertIn("12.5 Gb/s", saved)

        names = a.query("PRES:CAT?")
        self.assertTrue(names.startswith('"10 Gb/s","12.5 Gb/s"'), names)
        run = subprocess.run([sys.executable, SWEEP, "--port", str(self.port)], capture_output=True,
                             text=True, timeout=GIVE_UP)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertRegex(lines[0], r"^ORVA,ZTX880Q,")
        sweep = [l for l in lines if l.startswith("preset ")]
        self.assertEqual(len(sweep), 2 * len(names.split('","')), run.stdout)
        self.assertTrue(sweep[0].startswith('preset 1 "10 Gb/s": PRBS7'), sweep[0])
        self.assertTrue(sweep[1].startswith('preset 1 "10 Gb/s": PRBS15'), sweep[1])
        self.assertTrue(sweep[2].startswith('preset 2 "12.5 Gb/s": PRBS7'), sweep[2])
        # The sweep ends on the last preset with PRBS15, and the instrument with it.
        self.assertEqual(a.query("PRES:SEL?;:PRBS:PATT?"), f"{len(sweep) // 2};15")
        self.sim.wait_for_instrument(lambda s: s["prbs"] == 15, "PRBS15")

        # Its timing run sets D1 again and again, and leaves the stored presets
        # and the selection as they were.
        run = subprocess.run([sys.executable, SWEEP, "--port", str(self.port), "--timing", "20"],
                             capture_output=True, text=True, timeout=GIVE_UP)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(a.query("PRES:SEL?"), "2")
        a.write("SYST:SAVE")
        self.assertEqual(a.query("*OPC?;SYST:ERR?"), '1;0,"No error"')
        with open(self.sim.settings, encoding="utf-8") as f:
            self.assertEqual(f.read(), saved)


class CommandLine(unittest.TestCase):
    def test_a_port_in_use_ends_the_program_with_status_2(self):
        with socket.socket() as holder, tempfile.TemporaryDirectory() as workdir:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            run = subprocess.run([SIM, f"--remote={port}"], cwd=workdir, env=env,
                                 capture_output=True, text=True, timeout=GIVE_UP)
        self.assertEqual(run.returncode, 2)
        self.assertIn(f"ztx880q-sim: cannot open the command port on 127.0.0.1:{port}", run.stderr)
        self.assertNotIn("panel:", run.stdout)  # no panel was started

    def test_help_and_version_need_no_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM",
                                                                "WAYLAND_DISPLAY")}
        for option, expected in (("--help", "Usage: ztx880q-sim"), ("--version", "ztx880q-sim ")):
            run = subprocess.run([SIM, option], env=env, capture_output=True, text=True,
                                 timeout=GIVE_UP)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue(run.stdout.startswith(expected), run.stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
