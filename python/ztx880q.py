"""PyMeasure driver of the ORVA ZTX880Q PRBS generator, through the command port
of its control program (``ztx880q --remote`` or ``ztx880q-sim --remote``).

    from ztx880q import ZTX880Q
    gen = ZTX880Q("TCPIP::127.0.0.1::5025::SOCKET")
    print(gen.id)
    gen.reset()
    gen.prbs_pattern = 7
    gen.d1 = 1.65
    gen.output_data2 = True

Every setting of the panel is a property; a set is checked against the limits
the instrument states (``ANAL:D1? MIN`` / ``MAX``, read once at the start) before
it is sent, and the instrument's error queue is read after it: an error the set
caused raises ZTX880QError. Errors already queued before a set (from a query, a
raw ``write``) are not blamed on it: they are read first, logged as warnings and
kept in ``stale_errors``.

An analog set edits the selected data-rate preset, as the panel does; a sweep
that must leave the stored presets alone sets ``preset = None`` first (or
starts with ``reset()``, which leaves none selected). Needs PyMeasure and PyVISA with its pure-Python backend (on
Debian: python3-pymeasure, python3-pyvisa-py; Debian's /usr/bin/python3 sees
them).
"""
import logging
import unicodedata

from pymeasure.instruments import Instrument
from pymeasure.instruments.validators import strict_discrete_set, strict_range

log = logging.getLogger(__name__)
log.addHandler(logging.NullHandler())

ANALOG_NAMES = ("D1", "D2", "C1", "C2", "AMP_2622", "PHS3_2633", "AMP1_2633", "PHS4_2611",
                "VBIAS")


class ZTX880QError(Exception):
    """What the instrument's error queue held after a command."""


def _unquote(text):
    '''A quoted SCPI string answer ("a ""b""") as its text (a "b").'''
    text = text.strip()
    if len(text) >= 2 and text[0] == text[-1] == '"':
        return text[1:-1].replace('""', '"')
    return text


def _parse_strings(text):
    """The quoted, comma-separated names of a PRES:CAT? answer."""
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
            if text.startswith('"', i):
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


def _checked(get_command, set_command, doc, validate, to_text, from_text):
    """A property that sends a validated value and raises on the errors it caused."""

    def fget(self):
        return from_text(self.ask(get_command).strip())

    def fset(self, value):
        self.send_checked(set_command % to_text(validate(self, value)))

    return property(fget, fset, doc=doc)


# A data-rate name is one line of the instrument's settings file, at most this
# many bytes of UTF-8.
PRESET_NAME_MAX = 29


def _preset_name(name):
    """The name, refused (ValueError) before anything is sent if it cannot be one."""
    if not isinstance(name, str):
        raise ValueError(f"a data-rate name is a str, not {type(name).__name__}")
    bad = [c for c in name if unicodedata.category(c) == "Cc"]
    if bad:
        raise ValueError(f"a data-rate name holds no control characters: {name!r}")
    if len(name.encode("utf-8")) > PRESET_NAME_MAX:
        raise ValueError(f"a data-rate name is at most {PRESET_NAME_MAX} bytes of UTF-8: {name!r}")
    return '"%s"' % name.replace('"', '""')


# A value this close to a limit is that limit, as the instrument takes it
# (0.1 * 33 is 3.3000000000000003).
LIMIT_SNAP = 1e-9


def _limited(key, cast):
    """A validator against the limits the instrument stated for key."""

    def validate(self, value):
        low, high = self.limits[key]
        value = cast(value)
        if abs(value - low) <= LIMIT_SNAP:
            value = low
        if abs(value - high) <= LIMIT_SNAP:
            value = high
        return strict_range(value, (low, high))

    return validate


def _choice(values):
    def validate(self, value):
        return strict_discrete_set(value, values)

    return validate


def _volts(name):
    return _checked(f"ANAL:{name}?", f"ANAL:{name} %s",
                    f"{name} in volts, within the instrument's limits (ANAL:{name}? MIN/MAX).",
                    _limited(name, float), repr, float)


def _switch(command, label):
    return _checked(f"{command}?", f"{command} %s", f"{label}: True is on.",
                    lambda self, v: bool(v), lambda v: "ON" if v else "OFF",
                    lambda text: text == "1")


class ZTX880Q(Instrument):
    """The ZTX880Q's control program over its SCPI command port (raw TCP)."""

    clock_source = _checked("CLOC:SOUR?", "CLOC:SOUR %s",
                            "Clock source: 'EXT' or 'INT' ('NONE' before one was chosen).",
                            _choice(("EXT", "INT")), str, str)
    clock_band = _checked("CLOC:BAND?", "CLOC:BAND %d",
                          "VCO band (only while the internal clock is chosen).",
                          _limited("BAND", int), int, int)
    sync_divider = _checked("SYNC:DIV?", "SYNC:DIV %d", "Divide ratio of the sync output (even).",
                            lambda self, v: strict_discrete_set(int(v), self.ratios), int, int)
    sync_mode = _checked("SYNC:MODE?", "SYNC:MODE %s", "Sync output: 'RING', 'EYE' or 'PATT'.",
                         _choice(("RING", "EYE", "PATT")), str, str)
    prbs_pattern = _checked("PRBS:PATT?", "PRBS:PATT %d", "PRBS pattern: 7 or 15.",
                            _choice((7, 15)), int, int)
    output_data1 = _switch("OUTP:DATA1", "Data Output 1")
    output_clock1 = _switch("OUTP:CLOC1", "Clock Output 1")
    output_data2 = _switch("OUTP:DATA2", "Data Output 2")
    d1 = _volts("D1")
    d2 = _volts("D2")
    c1 = _volts("C1")
    c2 = _volts("C2")
    amp_2622 = _volts("AMP_2622")
    phs3_2633 = _volts("PHS3_2633")
    amp1_2633 = _volts("AMP1_2633")
    phs4_2611 = _volts("PHS4_2611")
    vbias = _volts("VBIAS")

    def __init__(self, adapter, name="ORVA ZTX880Q", timeout=10000, **kwargs):
        super().__init__(adapter, name, includeSCPI=False, visa_library="@py",
                         read_termination="\n", write_termination="\n", timeout=timeout,
                         **kwargs)
        # Answers are UTF-8 (data-rate names); PyMeasure's adapter does not pass
        # the encoding on, so it is set on the VISA session itself.
        self.adapter.connection.encoding = "utf-8"
        self.stale_errors = []  # (code, text) queued before a set, not caused by it
        self.limits = self._read_limits()
        self.ratios = range(self.limits["DIV"][0], self.limits["DIV"][1] + 1, 2)

    def _read_limits(self):
        keys = [("BAND", "CLOC:BAND"), ("DIV", "SYNC:DIV")] + [
            (name, f"ANAL:{name}") for name in ANALOG_NAMES]
        query = ";".join(f":{command}? MIN;:{command}? MAX" for _, command in keys)
        values = self.ask(query).strip().split(";")
        limits = {}
        for i, (key, _) in enumerate(keys):
            cast = int if key in ("BAND", "DIV") else float
            limits[key] = (cast(values[2 * i]), cast(values[2 * i + 1]))
        return limits

    # ---- IEEE 488.2 and SCPI -------------------------------------------------------

    @property
    def id(self):
        """*IDN?: maker, model, serial number, program version."""
        return self.ask("*IDN?").strip()

    @property
    def status(self):
        """*STB?: the status byte."""
        return int(self.ask("*STB?"))

    @property
    def event_status(self):
        """*ESR?: the standard event status register (reading clears it)."""
        return int(self.ask("*ESR?"))

    @property
    def complete(self):
        """*OPC?: True once everything sent before is done."""
        return self.ask("*OPC?").strip() == "1"

    @property
    def questionable(self):
        """STAT:QUES:COND?: 512 while not connected, 1024 while the chips do not answer."""
        return int(self.ask("STAT:QUES:COND?"))

    @property
    def scpi_version(self):
        return self.ask("SYST:VERS?").strip()

    def self_test(self):
        """*TST?: reads every chip (writes none); 0 when all answered."""
        return int(self.ask("*TST?"))

    def check_errors(self):
        """Reads the error queue empty; returns its entries as (code, text), logged."""
        return self._read_errors(logging.ERROR, "SYST:ERR?")

    def raise_errors(self):
        errors = self.check_errors()
        if errors:
            raise ZTX880QError("; ".join(f"{code}, {text}" for code, text in errors))

    def send_checked(self, command):
        """Sends a command and raises ZTX880QError on the errors it caused, and only
        those: what the queue held before is read first into stale_errors."""
        stale = self._read_errors(logging.WARNING, "before " + command)
        self.stale_errors.extend(stale)
        self.write(command)
        self.raise_errors()

    def _read_errors(self, level, context):
        errors = []
        while True:
            code, _, text = self.ask("SYST:ERR?").strip().partition(",")
            if int(code) == 0:
                return errors
            errors.append((int(code), _unquote(text)))
            log.log(level, "%s: %s, %s (%s)", self.name, code, text, context)

    # ---- the instrument ----------------------------------------------------------------

    @property
    def connected(self):
        """True while the instrument is connected to the program."""
        return self.ask("SYST:CONN?").strip() == "1"

    @property
    def reference_clock(self):
        """The reference clock the chosen band needs, as the panel shows it."""
        return _unquote(self.ask("CLOC:REF?"))

    def prbs_reset(self):
        self.send_checked("PRBS:RES")

    @property
    def presets(self):
        """The data-rate names, in list order."""
        return _parse_strings(self.ask("PRES:CAT?").strip())

    @property
    def preset(self):
        """The selected data rate's index from 1, None while none is selected.

        Set by index or name to select (and apply) a data rate; set to None to
        select none, so that the analog sets that follow edit no stored preset."""
        index = int(self.ask("PRES:SEL?"))
        return index if index > 0 else None

    @preset.setter
    def preset(self, value):
        if value is None:
            self.send_checked("PRES:SEL NONE")
        elif isinstance(value, str):
            self.send_checked("PRES:SEL " + _preset_name(value))
        else:
            self.send_checked("PRES:SEL %d" % strict_range(int(value), (1, len(self.presets))))

    def add_preset(self, name):
        """Adds a data rate holding the analog values now, and selects it."""
        self.send_checked("PRES:ADD " + _preset_name(name))

    def delete_preset(self):
        """Deletes the selected data rate; the one after it (or the new last) is
        selected and applied."""
        self.send_checked("PRES:DEL")

    def save_settings(self):
        """Writes settings.cfg now, as a quit does."""
        self.send_checked("SYST:SAVE")
