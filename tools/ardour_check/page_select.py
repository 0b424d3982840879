"""Changes a setting of a plug-in instance through its web page, as a user would: the page, served by the
plug-in shell's UI server from the folder the install step filled, in headless Chromium (DevTools protocol).

Usage: page_select.py ADDRESS_FILE KIND PAGE @ID=VALUE ELEMENT_ID=CHOICE PROFILE_DIR SCREENSHOT.png
ADDRESS_FILE holds the server's "127.0.0.1:port"; KIND is the instances' UI kind (0 converter, 1 control); PAGE
the page's path ("/converter/index.html"). The instance is the one whose property ID holds VALUE on the server;
the page must show that value in its field "p<ID>" before the select (or input) ELEMENT_ID is set to CHOICE
and told of the change. Then the server must hold the new value as that instance's property (the element's
id is "p" and the property id). Prints what it did and "ok"; exits 1 otherwise.
"""

import asyncio
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ui_send  # noqa: E402

CHROMIUM = "/usr/bin/chromium"


def find_instance(host, port, kind, pid, value):
    for index in range(64):
        opened = ui_send.open_instance(host, port, kind, index)
        if opened is None:
            continue
        link, values = opened
        link.close()
        if abs(values.get(pid, float("nan")) - value) <= 1e-6:
            return index, values
    return None, None


def devtools_socket(profile):
    port_file = os.path.join(profile, "DevToolsActivePort")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not (os.path.exists(port_file) and open(port_file).read().strip()):
        time.sleep(0.05)
    port = int(open(port_file).read().split()[0])
    while True:
        try:
            targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json" % port, timeout=5))
            return next(t["webSocketDebuggerUrl"] for t in targets if t["type"] == "page")
        except (OSError, StopIteration, ValueError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


async def drive(socket_url, shown, choose, screenshot):
    async with websockets.connect(socket_url, max_size=None) as ws:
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

        for _ in range(200):
            if await evaluate(shown):
                break
            await asyncio.sleep(0.05)
        else:
            print("the page never showed the instance's values:", await evaluate("document.body.innerText"))
            return False
        await evaluate(choose)
        await asyncio.sleep(0.3)
        shot = await call("Page.captureScreenshot", format="png")
        with open(screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        return True


def main(argv):
    address_file, kind, page, match, choice, profile, screenshot = argv[1:8]
    if os.path.isdir(address_file):  # the folder the server writes under: its file is per user
        address_file = os.path.join(address_file, "ombra-%d" % os.geteuid(), "ombra_serveraddress")
    host, port = open(address_file).read().strip().rsplit(":", 1)
    port, kind = int(port), int(kind)
    pid, value = match.lstrip("@").split("=")
    pid, value = int(pid), float(value)
    element, chosen = choice.split("=")
    index, _ = find_instance(host, port, kind, pid, value)
    if index is None:
        print("no instance of kind %d with %d=%g" % (kind, pid, value))
        return 1
    url = "http://127.0.0.1:%d%s?idx=%d" % (port, page, index)
    try:
        with urllib.request.urlopen(url, timeout=5) as reply:
            print("page %s: HTTP %d, %d bytes" % (url, reply.status, len(reply.read())))
    except urllib.error.HTTPError as error:
        print("page %s: HTTP %d: %s" % (url, error.code, error.read().decode(errors="replace")))
        return 1
    if not os.path.exists(CHROMIUM):
        print("no %s (scripts/bootstrap.sh test installs it)" % CHROMIUM)
        return 1

    shown = ("(() => { const e = document.getElementById('p%d'); return !!e && Math.abs(Number(e.value) - %r) < 1e-3;"
             " })()" % (pid, value))
    choose = ("(() => { const e = document.getElementById(%s); e.value = %s; e.dispatchEvent(new Event('input'));"
              " e.dispatchEvent(new Event('change')); })()" % (json.dumps(element), json.dumps(chosen)))
    # Chromium puts its socket in TMPDIR, whose path must be short (a session's work folder may not be).
    short_tmp = tempfile.mkdtemp(prefix="ombra-chromium-", dir="/tmp")
    browser = subprocess.Popen(
        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run", "--user-data-dir=" + profile,
         "--remote-debugging-port=0", "--remote-allow-origins=*", "--window-size=370,630", url],
        stdout=subprocess.DEVNULL, stderr=open(profile + ".log", "wb"), start_new_session=True,
        env=dict(os.environ, TMPDIR=short_tmp))
    try:
        if not asyncio.run(drive(devtools_socket(profile), shown, choose, screenshot)):
            return 1
    finally:
        os.killpg(browser.pid, 9)
        browser.wait()
        shutil.rmtree(short_tmp, ignore_errors=True)

    property_id = int(element.lstrip("p"))
    _, values = find_instance(host, port, kind, pid, value)
    held = (values or {}).get(property_id)
    if held is None or abs(held - float(chosen)) > 1e-6:
        print("instance %d: the server holds %s=%s after the page's change to %s" % (index, property_id, held, chosen))
        return 1
    print("instance %d: %s=%s through the page ok" % (index, property_id, chosen))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
