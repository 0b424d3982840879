"""Drives the control plug-in's page in headless Chromium over the DevTools protocol.

Usage: page_check.py CHROMIUM URL PROFILE_DIR SCREENSHOT.png
Loads the page, waits until it shows the value the host set for Listener Yaw (-90), saves a screenshot,
then moves Room Width to 30 as a user would (one change) and prints the page's values as "id=value" lines
followed by "ok".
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


async def main(chromium, url, profile, screenshot):
    browser = subprocess.Popen(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run", "--user-data-dir=" + profile,
         "--remote-debugging-port=0", "--remote-allow-origins=*", "--window-size=380,800", url],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        for _ in range(200):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.05)
        port = int(open(port_file).read().split()[0])
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json" % port))
        page = next(t for t in targets if t["type"] == "page")
        async with websockets.connect(page["webSocketDebuggerUrl"], max_size=None) as ws:
            counter = 0

            async def call(method, **params):
                nonlocal counter
                counter += 1
                await ws.send(json.dumps({"id": counter, "method": method, "params": params}))
                while True:
                    reply = json.loads(await ws.recv())
                    if reply.get("id") == counter:
                        return reply.get("result", {})

            async def evaluate(expression):
                result = await call("Runtime.evaluate", expression=expression, returnByValue=True)
                return result.get("result", {}).get("value")

            for _ in range(100):
                if await evaluate("document.getElementById('p12') && document.getElementById('p12').value") == "-90":
                    break
                await asyncio.sleep(0.05)
            else:
                print("the page never showed Listener Yaw -90")
                return 1
            shot = await call("Page.captureScreenshot", format="png")
            with open(screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            await evaluate("(() => { const s = document.getElementById('p7'); s.value = '30';"
                           " s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change')); })()")
            await asyncio.sleep(0.3)
            values = await evaluate(
                "Array.from(document.querySelectorAll('.row')).map(r => { const c = r.children[1];"
                " const v = c.type === 'checkbox' ? c.checked : (c.value !== undefined ? c.value :"
                " r.querySelector('output').textContent); return r.dataset.id + '=' + v; }).join('\\n')")
            print(values)
            print("rows=%d" % await evaluate("document.querySelectorAll('.row').length"))
            print("ok")
            return 0
    finally:
        os.killpg(browser.pid, 9)
        browser.wait()


sys.exit(asyncio.run(main(*sys.argv[1:5])))
