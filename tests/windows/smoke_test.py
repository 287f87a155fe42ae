#!/usr/bin/env python3
"""The deployed Windows program under wine on the test display, driven as a
person would: it finds what to click by reading the screen (tesseract), so it
follows the window's layout wherever it puts things.

Start, sign-in page, sign-in with the device code against the local service,
main page, tray menu, a full-screen capture into the editor, upload, the link
on the clipboard, quit from the tray; then the file manager's upload command
on its own. Screenshots of each step go to the
screenshots folder.

Usage: smoke_test.py WINE PROGRAM DEVSERVER PORT HOME SCREENSHOTS
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

WINE, PROGRAM, DEVSERVER, PORT, HOME, SHOTS = sys.argv[1:7]
DISPLAY = os.environ.get("DISPLAY")
STEP_S = 60


def fail(message):
    print("FAIL: " + message, flush=True)
    raise SystemExit(1)


def run(*args, timeout=20, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, errors="replace", timeout=timeout, **kwargs)


def until(what, probe, timeout=STEP_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.25)
    fail("timed out waiting for " + what)


def screenshot(name):
    path = os.path.join(SHOTS, "windows_" + name + ".png")
    run("import", "-display", DISPLAY, "-window", "root", path)
    return path


def find_text(word, shot):
    """Centre of the first word on the screen that is `word`, or None."""
    with tempfile.TemporaryDirectory() as tmp:
        for prepare in (["-threshold", "50%"], ["-negate"], []):
            big = os.path.join(tmp, "big.png")
            run("convert", shot, "-resize", "300%", "-colorspace", "Gray", *prepare, big)
            tsv = run("tesseract", big, "-", "--psm", "11", "tsv").stdout
            for line in tsv.splitlines()[1:]:
                cells = line.split("\t")
                if len(cells) == 12 and cells[11].strip(" .…‘'") == word and float(cells[10]) > 30:
                    left, top, width, height = (int(c) for c in cells[6:10])
                    return ((left + width // 2) // 3, (top + height // 2) // 3)
    return None


def click_text(word, step, button=1):
    spot = until('"%s" on the screen' % word, lambda: find_text(word, screenshot(step)))
    run("xdotool", "mousemove", str(spot[0]), str(spot[1]), "click", str(button))


def window(name):
    found = run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(name)).stdout.split()
    return found[0] if found else None


def geometry(win):
    out = run("xdotool", "getwindowgeometry", "--shell", win).stdout
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def clipboard():
    return run("xclip", "-o", "-selection", "clipboard", timeout=5).stdout.strip()


class Log:
    """The program's log, as it writes it to standard error."""

    def __init__(self, stream):
        self.lines = []
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for line in stream:
            self.lines.append(line.rstrip("\n"))
            print("app: " + line.rstrip("\n"), flush=True)

    def has(self, text):
        return any(text in line for line in self.lines)


def main():
    if not DISPLAY:
        fail("no display (run inside scripts/test-session)")
    for tool in ("xdotool", "import", "convert", "tesseract", "xclip"):
        if not shutil.which(tool):
            fail(tool + " missing (scripts/setup installs it)")
    shutil.rmtree(HOME, ignore_errors=True)
    os.makedirs(SHOTS, exist_ok=True)
    data = os.path.join(HOME, "devserver")
    os.makedirs(data)
    env = dict(os.environ, WINEPREFIX=os.path.join(HOME, "wineprefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", TMPDIR=HOME)
    env.pop("WAYLAND_DISPLAY", None)
    server = subprocess.Popen([DEVSERVER, "--port", PORT, "--data", data, "--auto-approve"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    try:
        run(WINE, "wineboot", "--init", env=env, timeout=180)
        app = subprocess.Popen([WINE, PROGRAM], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, errors="replace")
        log = Log(app.stderr)
        until("the main window", lambda: window("Snaplark Desktop"))
        until("the start to finish", lambda: log.has("Werkzeuge:"))

        click_text("Code", "sign_in")
        until("the sign-in", lambda: log.has("Angemeldet als"))
        until("the main page", lambda: find_text("Vollbild", screenshot("main")))

        tray = until("the tray icon", lambda: window("Wine System Tray"))
        x, y, _, height = geometry(tray)
        run("xdotool", "mousemove", str(x + height // 2), str(y + height // 2), "click", "3")
        until("the tray menu", lambda: find_text("Beenden", screenshot("tray_menu")))
        run("xdotool", "key", "Escape")

        click_text("Vollbild", "main_mode")
        click_text("aufnehmen", "main_fullscreen")
        until("the editor", lambda: window("Snaplark bearbeiten"))
        click_text("Hochladen", "editor")
        link = until("the link on the clipboard",
                     lambda: re.fullmatch(r"http://127\.0\.0\.1:%s/\S+" % PORT, clipboard()))
        print("link: " + link.group(0), flush=True)
        screenshot("uploaded")

        # The upload's notification lies over the tray icon while it shows.
        until("the notification to end",
              lambda: set(run("xdotool", "search", "--onlyvisible", "--class", "explorer.exe").stdout.split())
              <= {tray}, timeout=30)
        run("xdotool", "mousemove", str(x + height // 2), str(y + height // 2), "click", "3")
        click_text("Beenden", "quit")
        try:
            status = app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("the program did not end after Beenden")
        if status != 0:
            fail("the program ended with status %d" % status)

        # Explorer's "Mit Snaplark hochladen" without the tray program: the
        # command's own link reaches the clipboard, its notification shows.
        picture = os.path.join(HOME, "Bild 1.png")
        run("convert", "-size", "320x200", "xc:orange", picture)
        command = run(WINE, PROGRAM, "upload", "Z:" + picture.replace("/", "\\"), env=env, timeout=60)
        if command.returncode != 0:
            fail("upload command ended with %d: %s" % (command.returncode, command.stderr[-2000:]))
        if "Keine Desktop-Benachrichtigung" in command.stderr:
            fail("the upload command showed no notification")
        second = clipboard()
        if not re.fullmatch(r"http://127\.0\.0\.1:%s/\S+" % PORT, second) or second == link.group(0):
            fail("the upload command's link is not on the clipboard: %r" % second)
        print("command link: " + second, flush=True)
        print("1 passed, 0 failed", flush=True)
    finally:
        if app and app.poll() is None:
            app.kill()
        server.terminate()
        server.wait(timeout=10)
        subprocess.run([os.path.join(os.path.dirname(WINE), "wineserver64"), "-k"], env=env,
                       capture_output=True, timeout=30)


if __name__ == "__main__":
    main()
