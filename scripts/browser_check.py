#!/usr/bin/env python3
"""Opens an offline copy in a real browser and checks that it is whole.

    scripts/browser_check.py QUILLOMAT [OPTION...]

Writes a small site (a page with a style sheet that imports another and
names a background image, a script, images, a module script), serves it with
python's http.server on a free port, mirrors it with QUILLOMAT and the
options given (default: -P -K -Ld; without -P a page with images only),
stops the server and opens the
converted page from disk in headless Chromium. Through the DevTools protocol
it checks that every style sheet, script and image loaded from the local
files and that no request went to the network. Module scripts are the
exception a browser makes itself: it refuses them from file:// URLs, so the
page's module is expected to fail, locally.

Ends with 0 when all holds, 1 when not, 77 (skipped) without chromium.
"""
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SITE = {
    "docs/index.html": """<!doctype html>
<html><head><meta charset="utf-8"><title>offline</title>
<link rel="stylesheet" href="/docs/css/site.css?v=2" integrity="sha384-none" crossorigin="anonymous">
<script src="js/app.js"></script>
<script type="module" src="js/module.js"></script>
</head><body>
<img id="logo" src="img/logo.png" srcset="img/logo.png 1x, img/logo2.png 2x">
<div id="styled" style="background-image: url('img/tile.png')">styled</div>
<a href="sub/">next</a>
</body></html>
""",
    "docs/css/site.css": '@import "base.css";\nbody { background: url(../img/bg.png); }\n',
    "docs/css/base.css": "#styled { color: rgb(1, 2, 3); }\n",
    "docs/js/app.js": "window.appRan = true;\n",
    "docs/js/module.js": "window.moduleRan = true;\n",
    "docs/sub/index.html": '<a href="../index.html">back</a>\n',
}
# A 1x1 PNG.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201e2a3c0"
    "1c0000000049454e44ae426082")
IMAGES = ["docs/img/logo.png", "docs/img/logo2.png", "docs/img/tile.png", "docs/img/bg.png"]
# What the page must have loaded from disk.
# A style sheet named with its query gets ".css", or the browser refuses it;
# its '?' is stored as "%3F" under portable names, whose '%' the URL escapes.
EXPECTED = ["css/site.css%253Fv=2.css", "css/base.css", "js/app.js", "img/logo.png",
            "img/tile.png", "img/bg.png"]
LINUX_NAMES_STYLE_SHEET = "css/site.css%3Fv=2.css"
# Without page requisites (-P) only images are fetched: the page has no more.
IMAGES_ONLY_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>offline</title></head>
<body background="/docs/img/bg.png">
<img id="logo" src="/docs/img/logo.png" srcset="img/logo.png 1x, img/logo2.png 2x">
<div id="styled" style="color: rgb(1, 2, 3)">styled</div>
<a href="sub/">next</a>
<script>window.appRan = true;</script>
</body></html>
"""
IMAGES_ONLY_EXPECTED = ["img/logo.png", "img/bg.png"]


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def write_site(root, images_only):
    site = dict(SITE)
    if images_only:
        site["docs/index.html"] = IMAGES_ONLY_PAGE
    for path, text in site.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    for path in IMAGES:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(PNG)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class DevTools:
    """The DevTools protocol over --remote-debugging-pipe (fds 3 and 4)."""

    def __init__(self, chromium, profile):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()

        def child_fds():
            os.dup2(to_browser_read, 3)
            os.dup2(from_browser_write, 4)

        args = [chromium, "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        self.process = subprocess.Popen(args, preexec_fn=child_fds, pass_fds=(3, 4),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        close_fds=True)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.wait_for(lambda m: m.get("id") == self.next_id)

    def read(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("no answer from the browser")
            import select
            ready, _, _ = select.select([self.from_browser], [], [], 0.2)
            if ready:
                chunk = os.read(self.from_browser, 65536)
                if not chunk:
                    raise EOFError("the browser ended")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def wait_for(self, matches, seconds=30):
        deadline = time.monotonic() + seconds
        for i, event in enumerate(self.events):
            if matches(event):
                return self.events.pop(i)
        while True:
            message = self.read(deadline)
            if matches(message):
                return message
            self.events.append(message)

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


def open_from_disk(chromium, page_url, profile):
    """The requests the page made, and what its scripts and styles show."""
    tools = DevTools(chromium, profile)
    try:
        target = tools.send("Target.createTarget", {"url": "about:blank"})["result"]["targetId"]
        session = tools.send("Target.attachToTarget",
                             {"targetId": target, "flatten": True})["result"]["sessionId"]
        tools.send("Network.enable", session=session)
        tools.send("Page.enable", session=session)
        tools.send("Page.navigate", {"url": page_url}, session=session)
        tools.wait_for(lambda m: m.get("method") == "Page.loadEventFired")
        probe = ("JSON.stringify({app: !!window.appRan, module: !!window.moduleRan,"
                 " sheets: document.styleSheets.length,"
                 " color: getComputedStyle(document.getElementById('styled')).color,"
                 " logo: document.getElementById('logo').naturalWidth})")
        shown = json.loads(tools.send("Runtime.evaluate", {"expression": probe},
                                      session=session)["result"]["result"]["value"])
        # Everything the page asked for has been answered by now.
        tools.send("Runtime.evaluate", {"expression": "1"}, session=session)
        requests, failed = {}, {}
        for event in tools.events:
            params = event.get("params", {})
            if event.get("method") == "Network.requestWillBeSent":
                requests[params["requestId"]] = params["request"]["url"]
            elif event.get("method") == "Network.loadingFailed":
                failed[params["requestId"]] = params.get("errorText", "")
        return requests, failed, shown
    finally:
        tools.close()


def main(argv):
    if len(argv) < 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    chromium = find_chromium()
    if chromium is None:
        print("chromium is not installed: skipped")
        return 77
    quillomat, options = os.path.abspath(argv[0]), argv[1:] or ["-P", "-K", "-Ld"]
    root = tempfile.mkdtemp(prefix="browser-check")
    try:
        site, data, work = (os.path.join(root, name) for name in ("site", "data", "work"))
        os.makedirs(work)
        images_only = not any(option.startswith("-P") and option != "-P-" for option in options)
        write_site(site, images_only)
        handler = functools.partial(Quiet, directory=site)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        start = "http://127.0.0.1:%d/docs/index.html" % server.server_address[1]
        run = subprocess.run([quillomat, *options, "-T" + data, start], cwd=work,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=120, env={**os.environ, "QUILLOMAT_UI": "console"})
        server.shutdown()
        server.server_close()
        if run.returncode != 0:
            print("the mirror failed:\n" + run.stdout + run.stderr)
            return 1
        page = os.path.join(data, "127.0.0.1", "docs", "index.html")
        requests, failed, shown = open_from_disk(chromium, "file://" + page,
                                                 os.path.join(root, "profile"))
        problems = []
        base = "file://" + os.path.dirname(page) + "/"
        for request_id, url in requests.items():
            if not url.startswith("file://"):
                problems.append("went to the network: " + url)
            elif request_id in failed and not url.endswith("js/module.js"):
                problems.append("did not load: %s (%s)" % (url, failed[request_id]))
        expected = IMAGES_ONLY_EXPECTED if images_only else EXPECTED
        if "-Kl" in options:
            expected = [LINUX_NAMES_STYLE_SHEET if path.startswith("css/site.css") else path
                        for path in expected]
        for path in expected:
            if base + path not in requests.values():
                problems.append("never asked for: " + path)
        if not shown["app"]:
            problems.append("the script did not run")
        if shown["color"] != "rgb(1, 2, 3)":
            problems.append("the imported style sheet does not apply: " + shown["color"])
        if shown["logo"] != 1:
            problems.append("the image is not shown")
        for problem in problems:
            print(problem)
        print("%d requests, all from disk" % len(requests) if not problems else "FAILED")
        return 1 if problems else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
