"""A PyVISA session over VXI-11 (TCPIP::<host>::INSTR, PyVISA on its pure-Python
backend), as a bench script has it: a query, a set and its read-back, the
status byte, a device clear, and a lock held by one session that holds off a
second one until it is released.

    vxi11_session.py HOST IDN
"""
import sys
import threading
import time

import pyvisa
from pyvisa import constants, errors
from pyvisa_py.protocols import vxi11

host, idn = sys.argv[1], sys.argv[2]
rm = pyvisa.ResourceManager("@py")
resource = f"TCPIP::{host}::INSTR"


def say(what, answer):
    print(f"{what!s:<40} -> {answer!r}", flush=True)


# The I/O timeout bounds a hang, not a speed: each call of PyVISA-py gives up a
# second after it (a set runs the instrument's bus in real time, and the
# machine may be loaded). A read with nothing to read is answered at once.
IO_TIMEOUT_MS = 30000
a = rm.open_resource(resource, read_termination="\n", write_termination="\n", timeout=IO_TIMEOUT_MS)
b = rm.open_resource(resource, read_termination="\n", write_termination="\n", timeout=IO_TIMEOUT_MS)
say(f"open_resource('{resource}')", "two sessions")

answer = a.query("*IDN?")
say("a.query('*IDN?')", answer)
assert answer == idn, answer

a.write("SYNC:DIV 100")
say("a.write('SYNC:DIV 100')", None)
answer = a.query("SYNC:DIV?")
say("a.query('SYNC:DIV?')", answer)
assert answer == "100", answer
answer = b.query("SYNC:DIV?")
say("b.query('SYNC:DIV?')", answer)
assert answer == "100", answer

# The status byte, per session: an error in a's queue sets its bit 2 only;
# an answer waiting sets bit 4 (message available).
a.write("NOT:A:COMMAND")
stb = a.read_stb()
say("a.write('NOT:A:COMMAND'); a.read_stb()", stb)
assert stb & 0x04, stb
stb = b.read_stb()
say("b.read_stb()", stb)
assert stb == 0, stb
answer = a.query("SYST:ERR?")
say("a.query('SYST:ERR?')", answer)
assert answer == '-113,"Undefined header"', answer
a.write("*IDN?")
stb = a.read_stb()
say("a.write('*IDN?'); a.read_stb()", stb)
assert stb & 0x10, stb

# A device clear drops the answer that waits.
a.clear()
say("a.clear()", None)
stb = a.read_stb()
say("a.read_stb()", stb)
assert stb & 0x10 == 0, stb
try:
    a.read()
    raise AssertionError("an answer was left after the clear")
except errors.VisaIOError as e:
    say("a.read()", e.error_code.name)
    assert e.error_code == constants.StatusCode.error_timeout, e
a.query("SYST:ERR?")  # the -420 of that read

# The lock: a holds it; b is refused at once (PyVISA-py writes without the
# wait-for-lock flag, and reports any refused write as an I/O error; the
# VXI-11 error under it is 11, locked by another link), and b's write that
# asks to wait for the lock waits until a releases it.
a.lock_excl(timeout=1000)
say("a.lock_excl()", "held")
try:
    b.write("SYNC:DIV 50")
    raise AssertionError("b wrote through a's lock")
except errors.VisaIOError as e:
    say("b.write('SYNC:DIV 50')", e.error_code.name)
    assert e.error_code in (constants.StatusCode.error_resource_locked,
                            constants.StatusCode.error_io), e
# The same calls through PyVISA-py's own VXI-11 client of b's session: without
# the flag, then with it and a lock timeout of 20 s.
session = b.visalib.sessions[b.session]
error, size = session.interface.device_write(
    session.link, IO_TIMEOUT_MS, 20000, vxi11.OP_FLAG_END, b"SYNC:DIV 50\n")
say("b: device_write (no waitlock)", (error, size))
assert error == 11, error
done = {}


def waiting_write():
    t0 = time.monotonic()
    error, size = session.interface.device_write(
        session.link, IO_TIMEOUT_MS, 20000, vxi11.OP_FLAG_WAIT_BLOCK | vxi11.OP_FLAG_END,
        b"SYNC:DIV 50\n")
    done["error"], done["seconds"] = error, time.monotonic() - t0


waiter = threading.Thread(target=waiting_write)
waiter.start()
waiter.join(1.5)
say("b: device_write(waitlock) after 1.5 s", "waiting" if waiter.is_alive() else done)
assert waiter.is_alive(), done
answer = a.query("SYNC:DIV?")
say("a.query('SYNC:DIV?') while b waits", answer)
assert answer == "100", answer
a.unlock()
say("a.unlock()", None)
waiter.join()  # the call is bounded by its own timeout
assert not waiter.is_alive()
say("b: device_write(waitlock) answered", done)
assert done["error"] == 0, done
answer = b.query("SYNC:DIV?")
say("b.query('SYNC:DIV?')", answer)
assert answer == "50", answer

a.close()
b.close()
print("ok", flush=True)
