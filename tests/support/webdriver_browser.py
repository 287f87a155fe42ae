#!/usr/bin/env python3
"""The user's browser for sign-in tests: a headless chromium, driven through
chromedriver's WebDriver protocol. Opens the address it is given, follows
whatever the page does, and when the page offers the button named in the
file BROWSER_PRESS (default: none) it presses it, like a person would. Ends
once the browser rests on a page other than the service's consent page, or
after a minute. Every address it is asked to open is appended to
BROWSER_OPENED when that is set.

Usage (as the program's opener): webdriver_browser.py URL
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request


def call(port, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read() or b"{}").get("value")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    url = sys.argv[1]
    opened = os.environ.get("BROWSER_OPENED")
    if opened:
        with open(opened, "a") as f:
            f.write(url + "\n")
    press = ""
    press_file = os.environ.get("BROWSER_PRESS")
    if press_file and os.path.exists(press_file):
        press = open(press_file).read().strip()

    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    port = free_port()
    profile = tempfile.mkdtemp(prefix="browser-")
    # Off the test session's bus: a browser there asks the portal, the
    # notification service and others for their versions, and the fakes of
    # tests running beside this one would count those calls as their own.
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/browser-bus")
    server = subprocess.Popen([driver, f"--port={port}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=env)
    try:
        deadline = time.time() + 30
        while True:
            try:
                call(port, "GET", "/status")
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        args = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                f"--user-data-dir={profile}"]
        session = call(port, "POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome", "goog:chromeOptions": {"args": args}}}})["sessionId"]
        try:
            call(port, "POST", f"/session/{session}/url", {"url": url})
            pressed = False
            deadline = time.time() + 60
            while time.time() < deadline:
                buttons = call(port, "POST", f"/session/{session}/elements",
                               {"using": "xpath", "value": f"//button[normalize-space()='{press}']"}) if press else []
                if buttons and not pressed:
                    element = list(buttons[0].values())[0]
                    call(port, "POST", f"/session/{session}/element/{element}/click", {})
                    pressed = True
                    continue
                consent = call(port, "POST", f"/session/{session}/elements",
                               {"using": "css selector", "value": "form button"})
                if not consent:
                    break  # the program's callback page, or wherever the service sent us
                time.sleep(0.1)
        finally:
            call(port, "DELETE", f"/session/{session}")
    finally:
        server.terminate()
        server.wait(10)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
