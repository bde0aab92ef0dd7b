#!/usr/bin/python3
"""Steps a ZTX880Q through its data-rate presets and both PRBS patterns over the
panel's command port, printing what it set: the skeleton of a bit-error-rate
run, with the analyser's measurement where it waits.

    ./run.sh --sim --remote &              # or ./run.sh --remote with the instrument
    /usr/bin/python3 examples/sweep.py     # [--host H] [--port P] [--dwell SECONDS]

With --timing N it measures instead how long a query and an analog set take
there and back (N of each) and prints the figures.

Needs PyVISA and its pure-Python backend: on Debian, python3-pyvisa and
python3-pyvisa-py (Debian's own /usr/bin/python3 sees them).
"""
import argparse
import statistics
import sys
import time

import pyvisa


def parse_catalog(text):
    """The names in a PRES:CAT? answer, each quoted, a quote inside doubled."""
    names, i = [], 0
    while i < len(text):
        if text[i] != '"':
            raise ValueError(f"not a quoted name at {i}: {text!r}")
        i += 1
        name = ""
        while True:
            end = text.index('"', i)
            name += text[i:end]
            i = end + 1
            if text.startswith('"', i):  # a doubled quote inside the name
                name += '"'
                i += 1
                continue
            break
        names.append(name)
        if i < len(text):
            if text[i] != ",":
                raise ValueError(f"expected ',' at {i}: {text!r}")
            i += 1
    return names


def check_errors(inst):
    """Raises when the instrument's error queue holds anything."""
    errors = []
    while True:
        error = inst.query("SYST:ERR?")
        if error.startswith("0,"):
            break
        errors.append(error)
    if errors:
        raise RuntimeError("; ".join(errors))


def sweep(inst, dwell):
    names = parse_catalog(inst.query("PRES:CAT?"))
    if not names:
        print("no data-rate presets: add some on the panel (or with PRES:ADD) first")
        return
    for index, name in enumerate(names, 1):
        inst.write(f"PRES:SEL {index}")
        for pattern in (7, 15):
            inst.write(f"PRBS:PATT {pattern}")
            inst.query("*OPC?")  # everything above has reached the instrument
            check_errors(inst)
            d1, amplitude = inst.query("ANAL:D1?;AMP_2622?").split(";")
            print(f'preset {index} "{name}": PRBS{pattern}, delay 1 {d1} V, '
                  f"data 2 amplitude {amplitude} V", flush=True)
            time.sleep(dwell)  # the analyser measures here


def timing(inst, count):
    def measure(command):
        times = []
        for _ in range(count):
            start = time.perf_counter()
            inst.query(command)
            times.append((time.perf_counter() - start) * 1e3)
        times.sort()
        return (f"median {statistics.median(times):.3f} ms, "
                f"90% {times[int(0.9 * (len(times) - 1))]:.3f} ms, max {times[-1]:.3f} ms")

    before = inst.query("ANAL:D1?")
    # An analog set edits the selected data-rate preset, as the panel does: with
    # none selected, the sets below leave every stored preset as it was.
    selected = int(inst.query("PRES:SEL?"))
    inst.write("PRES:SEL NONE")
    print(f"query 'SYST:CONN?': {measure('SYST:CONN?')} ({count} round trips)")
    print(f"set 'ANAL:D1 1.5;*OPC?': {measure('ANAL:D1 1.5;*OPC?')} ({count} round trips)")
    if selected:
        inst.write(f"PRES:SEL {selected}")  # the preset's own values, applied again
    else:
        inst.write(f"ANAL:D1 {before}")
    check_errors(inst)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=5025)
    parser.add_argument("--dwell", type=float, default=0.0,
                        help="seconds to wait at each setting (the measurement)")
    parser.add_argument("--timing", type=int, metavar="N",
                        help="measure N round trips of a query and of an analog set instead")
    args = parser.parse_args()

    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(f"TCPIP::{args.host}::{args.port}::SOCKET",
                            read_termination="\n", write_termination="\n", encoding="utf-8",
                            timeout=10000)
    try:
        print(inst.query("*IDN?"))
        inst.write("*CLS")
        if inst.query("SYST:CONN?") != "1":
            print("note: the instrument is not connected; the panel follows, the instrument does not")
        if args.timing:
            timing(inst, args.timing)
        else:
            sweep(inst, args.dwell)
    finally:
        inst.close()
        rm.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
