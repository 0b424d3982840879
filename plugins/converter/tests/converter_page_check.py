"""Drives the converter's page in headless Chromium over the DevTools protocol.

Usage: converter_page_check.py CHROMIUM URL PROFILE_DIR SCREENSHOT.png
Loads the page, waits until it shows what the plug-in holds (Yaw 90, output 3rd order ambiX, input 3rd
order ambiX), saves a screenshot, then picks the 2nd order ambiX output and moves Gain to 1.5 as a user
would, and prints the page's values as "id=value" lines followed by "ok".
"""

import asyncio
import base64
import json
import os
import subprocess
import sys
import time
import urllib.request

import websockets
import websockets.exceptions

SHOWN = ("document.getElementById('p5').value === '90' && document.getElementById('p9').value === '3'"
         " && document.getElementById('p10').value === '1'")
USER = ("(() => { const o = document.getElementById('p9'); o.value = '2'; o.dispatchEvent(new Event('change'));"
        " const g = document.getElementById('p8'); g.value = '1.5'; g.dispatchEvent(new Event('input'));"
        " g.dispatchEvent(new Event('change')); })()")
VALUES = ("Array.from(document.querySelectorAll('.row')).map(r => r.dataset.id + '='"
          " + r.querySelector('input, select').value).join('\\n')")


def devtools_socket(profile):
    port_file = os.path.join(profile, "DevToolsActivePort")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not (os.path.exists(port_file) and open(port_file).read().strip()):
        time.sleep(0.05)
    port = int(open(port_file).read().split()[0])
    # The port file can come before the endpoint answers, and the page's target before it is listed.
    while True:
        try:
            targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json" % port, timeout=5))
            return next(t["webSocketDebuggerUrl"] for t in targets if t["type"] == "page")
        except (OSError, StopIteration, ValueError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


async def check(url_of_socket, screenshot):
    async with websockets.connect(url_of_socket, max_size=None) as ws:
        ids = iter(range(1, 1 << 30))

        async def call(method, **params):
            n = next(ids)
            await ws.send(json.dumps({"id": n, "method": method, "params": params}))
            while (reply := json.loads(await ws.recv())).get("id") != n:
                pass
            return reply.get("result", {})

        async def evaluate(expression):
            result = await call("Runtime.evaluate", expression=expression, returnByValue=True)
            return result.get("result", {}).get("value")

        for _ in range(100):
            if await evaluate(SHOWN):
                break
            await asyncio.sleep(0.05)
        else:
            print("the page never showed the plug-in's values")
            print(await evaluate(VALUES))
            return 1
        shot = await call("Page.captureScreenshot", format="png")
        with open(screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        await evaluate(USER)
        await asyncio.sleep(0.3)
        print(await evaluate(VALUES))
        print("ok")
        return 0


def run_once(chromium, url, profile, screenshot):
    browser = subprocess.Popen(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run", "--user-data-dir=" + profile,
         "--remote-debugging-port=0", "--remote-allow-origins=*", "--window-size=370,630", url],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        return asyncio.run(check(devtools_socket(profile), screenshot))
    finally:
        os.killpg(browser.pid, 9)
        browser.wait()


def main(chromium, url, profile, screenshot):
    # A browser that goes away under a loaded machine gets one more start with a fresh profile.
    try:
        return run_once(chromium, url, os.path.join(profile, "first"), screenshot)
    except (OSError, websockets.exceptions.ConnectionClosed) as error:
        print("the browser went away (%s); starting it again" % error)
        return run_once(chromium, url, os.path.join(profile, "second"), screenshot)


sys.exit(main(*sys.argv[1:5]))
