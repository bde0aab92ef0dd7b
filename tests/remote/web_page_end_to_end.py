#!/usr/bin/python3
"""The welcome page in a real browser: Debian's Chromium, headless, renders
the page of the ztx880q-sim program (offscreen, real time, loopback only) and
is driven over its DevTools protocol as a user would drive it. The page shows
the serial number, the status strip and a value set over the command port,
follows a change made over the port while it is open, and a change made on
the page reaches the simulated instrument; an error shows the port's text.
A screenshot at a phone's width is kept as the test's artefact.

    web_page_end_to_end.py <ztx880q-sim> <screenshot.png>

The DevTools protocol is spoken over a WebSocket written here on the standard
library, so the test needs nothing beyond Debian's chromium and python3.
"""
import base64
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from simulator import GIVE_UP, end_process, start

SIM, SCREENSHOT = sys.argv[1], sys.argv[2]
CHROMIUM = "/usr/bin/chromium"
PHONE_WIDTH = 412  # CSS pixels of a common phone


class DevTools:
    """A DevTools session on one page: a WebSocket client, text frames only."""

    def __init__(self, url):
        u = urllib.parse.urlparse(url)
        self.sock = socket.create_connection((u.hostname, u.port), timeout=GIVE_UP)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {u.path} HTTP/1.1\r\nHost: {u.hostname}:{u.port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("DevTools closed the connection")
            data += chunk
        head, self.buffer = data.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise AssertionError(f"no WebSocket: {head!r}")
        self.next_id = 0

    def _exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("DevTools closed the connection")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def _send(self, opcode, payload):
        header = bytearray([0x80 | opcode])
        n = len(payload)
        if n < 126:
            header.append(0x80 | n)
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(bytes(header) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _message(self):
        data = b""
        while True:
            b0, b1 = self._exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exact(8))[0]
            mask = self._exact(4) if b1 & 0x80 else None
            payload = self._exact(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = b0 & 0x0F
            if opcode == 8:
                raise AssertionError("DevTools closed the session")
            if opcode == 9:
                self._send(10, payload)
                continue
            data += payload
            if b0 & 0x80:
                return json.loads(data)

    def call(self, method, **params):
        self.next_id += 1
        self._send(1, json.dumps({"id": self.next_id, "method": method, "params": params}).encode())
        while True:
            m = self._message()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise AssertionError(f"{method}: {m['error']}")
                return m["result"]

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (a promise is awaited)."""
        r = self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                      returnByValue=True, userGesture=True)
        if "exceptionDetails" in r:
            raise AssertionError(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def wait_until(self, condition, what):
        """Until the JavaScript condition holds in the page, checked there as the
        page changes; the bound only ends a hang."""
        ok = self.evaluate(
            "new Promise(done => { const end = Date.now() + %d; const look = () => {"
            " let v = false; try { v = (%s); } catch (e) {}"
            " if (v || Date.now() > end) return done(!!v); setTimeout(look, 50); }; look(); })"
            % (GIVE_UP * 1000, condition))
        if not ok:
            raise AssertionError(f"the page never showed {what}")


def ask(port, line):
    with socket.create_connection(("127.0.0.1", port), timeout=GIVE_UP) as s:
        s.sendall(line.encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        return answer.decode().strip()


class WebPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim, cls.port = start(SIM)
        web = [line for line in cls.sim.seen if line.startswith("web: listening on ")]
        assert web, "no web port said:\n" + "\n".join(cls.sim.seen)
        cls.web = int(web[0].rsplit(":", 1)[1])
        cls.profile = tempfile.TemporaryDirectory()
        cls.browser_log = open(os.path.join(cls.sim.workdir, "chromium.log"), "w")
        cls.browser = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", f"--user-data-dir={cls.profile.name}", "--remote-debugging-port=0",
             f"--window-size={PHONE_WIDTH},900", "about:blank"],
            stdout=cls.browser_log, stderr=subprocess.STDOUT)
        # The browser writes its DevTools port into the profile once it listens.
        active = os.path.join(cls.profile.name, "DevToolsActivePort")
        deadline = time.monotonic() + GIVE_UP
        while not os.path.exists(active) or os.path.getsize(active) == 0:
            if cls.browser.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("Chromium did not start")
            time.sleep(0.1)
        with open(active) as f:
            devtools_port = int(f.read().split()[0])
        with urllib.request.urlopen(f"http://127.0.0.1:{devtools_port}/json/list",
                                    timeout=GIVE_UP) as r:
            pages = [t for t in json.load(r) if t["type"] == "page"]
        cls.page = DevTools(pages[0]["webSocketDebuggerUrl"])

    @classmethod
    def tearDownClass(cls):
        end_process(cls.browser)
        cls.browser_log.close()
        cls.sim.stop()
        cls.profile.cleanup()

    def control(self, key):
        return f'document.querySelector(\'[data-key="{key}"]\')'

    def test_the_page_shows_the_instrument_follows_the_port_and_changes_it(self):
        page = self.page
        self.assertEqual(ask(self.port, "ANAL:D2 1.23;*OPC?"), "1")
        page.call("Emulation.setDeviceMetricsOverride", width=PHONE_WIDTH, height=900,
                  deviceScaleFactor=1, mobile=True)
        page.call("Page.navigate", url=f"http://127.0.0.1:{self.web}/")
        page.wait_until(f'{self.control("ANAL:D2")}.value === "1.23"', "the value set over the port")

        # Identity, status strip (its words and colour) and the resource strings.
        self.assertEqual(page.evaluate('document.getElementById("serial").textContent'),
                         "ZTX880Q-0001")
        self.assertEqual(page.evaluate('document.getElementById("status").textContent'),
                         "USB CONNECTED")
        self.assertEqual(page.evaluate('getComputedStyle(document.getElementById("status")).color'),
                         "rgb(0, 128, 0)")
        addresses = page.evaluate(
            'Array.from(document.querySelectorAll("#addresses code"), c => c.textContent)')
        self.assertEqual(addresses, ["TCPIP::127.0.0.1::INSTR",  # the VXI-11 server beside the port
                                     f"TCPIP::127.0.0.1::{self.port}::SOCKET"])
        # Usable at a phone's width: nothing wider than the screen.
        self.assertLessEqual(page.evaluate("document.documentElement.scrollWidth"), PHONE_WIDTH)

        # A data-rate name with markup in it is shown as text.
        self.assertEqual(ask(self.port, 'PRES:ADD "<img src=x onerror=alert(1)>";*OPC?'), "1")
        page.wait_until(f'{self.control("PRES:SEL")}.options.length > 0 && '
                        f'{self.control("PRES:SEL")}.selectedOptions[0].textContent === '
                        '"<img src=x onerror=alert(1)>"', "the new data rate, as text")
        self.assertEqual(page.evaluate('document.querySelectorAll("img").length'), 0)

        # Live: a change over the port shows without a reload.
        self.assertEqual(ask(self.port, "ANAL:D2 1.4;*OPC?"), "1")
        page.wait_until(f'{self.control("ANAL:D2")}.value === "1.4"', "the port's new value")

        # Changes on the page, as a hand makes them, reach the instrument.
        self.assertEqual(ask(self.port, "OUTP:DATA2 OFF;*OPC?"), "1")
        self.sim.wait_for_instrument(lambda s: s["o2622"] == "off", "Data Output 2 off")
        page.wait_until(f'!{self.control("OUTP:DATA2")}.checked', "Data Output 2 off")
        page.evaluate(f'{self.control("OUTP:DATA2")}.click()')
        self.sim.wait_for_instrument(lambda s: s["o2622"] == "on", "Data Output 2 on")
        page.evaluate(f'(() => {{ const s = {self.control("PRBS:PATT")}; s.value = "7";'
                      ' s.dispatchEvent(new Event("change")); })()')
        self.sim.wait_for_instrument(lambda s: s["prbs"] == 7, "PRBS7")
        page.evaluate(f'(() => {{ const i = {self.control("ANAL:D1")}; i.focus(); i.value = "2.2";'
                      ' i.dispatchEvent(new Event("change")); i.blur(); })()')
        page.wait_until('document.getElementById("message").hidden', "no error")
        # The page posts the change in the background: the port sees it a moment later.
        deadline = time.monotonic() + GIVE_UP
        while True:
            held = ask(self.port, "ANAL:D1?;:OUTP:DATA2?;:PRBS:PATT?")
            if held == "2.2;1;7" or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(held, "2.2;1;7")

        # A value the instrument refuses: the port's error text on the page.
        page.evaluate(f'(() => {{ const i = {self.control("ANAL:D1")}; i.value = "9";'
                      ' i.dispatchEvent(new Event("change")); })()')
        page.wait_until('document.getElementById("message").textContent.includes('
                        '\'-222,"Data out of range"\')', "the port's error text")
        self.assertEqual(ask(self.port, "ANAL:D1?"), "2.2")

        # The screenshot: the whole page at a phone's width, as it is now.
        shot = page.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        os.makedirs(os.path.dirname(SCREENSHOT), exist_ok=True)
        with open(SCREENSHOT, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        print(f"screenshot: {SCREENSHOT}", flush=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
