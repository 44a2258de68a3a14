#!/usr/bin/env python3
"""vornel.exe, the window, under Wine on a virtual X display, against the Linux vornel-sim
whose pseudo-terminal the Wine prefix maps as a COM port; and VornelSetup.exe in a fresh
prefix. The operator's steps are keys and clicks sent to the window (xdotool); what the
window's core holds is read from its own live page (--http), and each step leaves a
screenshot.

Run as: wine_window_e2e.py CASE, with the environment the build sets: VORNEL_STAGE (the
window's folder with its DLLs), VORNEL_SETUP, VORNEL_WINE_RUN, VORNEL_MAP_PORT, WINEPREFIX,
VORNEL_SIM, VORNEL_SCREENSHOTS.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import FIXED, Sim, free_tcp_port  # noqa: E402

ENV = os.environ
# Wine starts slowly on a busy machine; these bound a hang, they time nothing.
LIMIT = 90
KOREAN_FONT = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf"
# The main window's size in dialog units (its template, and the status line below it), and
# its buttons' places there.
DIALOG_UNITS = (485, 309)
BUTTONS = {"OPEN": (231, 7, 43, 13), "START": (129, 30, 50, 14)}
ABOUT_BOX = (170, 62)
ABOUT_OK = (113, 41, 50, 14)


def template_place(control, dialog, width, height):
    """The middle of a template's control in a window of this size."""
    x, y, cx, cy = control
    return (x + cx / 2) * width / dialog[0], (y + cy / 2) * height / dialog[1]


def message_box_ok(width, height):
    """Wine's message box puts its one button at the bottom right."""
    return width - 49, height - 23


def wait_for(what, check, limit=LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.25)
    raise AssertionError("timed out waiting for " + what)


class Display:
    """A virtual X display of our own."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                      "1280x900x24", "-nolisten", "tcp"], pass_fds=(write,),
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()

    def env(self):
        return dict(ENV, DISPLAY=self.name)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env(), capture_output=True,
                              text=True, timeout=30).stdout.split()

    def windows(self, title):
        """The shown windows with exactly this title."""
        return [w for w in self.xdotool("search", "--onlyvisible", "--name", title)
                if subprocess.run(["xdotool", "getwindowname", w], env=self.env(),
                                  capture_output=True, text=True).stdout.strip() == title]

    def windows_titled(self, title):
        """The shown windows whose UTF-8 title (_NET_WM_NAME) is this: the plain name that
        xdotool reads is in the locale's encoding, which may not hold Hangul."""
        found = []
        for w in self.xdotool("search", "--onlyvisible", "--name", "."):
            prop = subprocess.run(["xprop", "-id", w, "-notype", "_NET_WM_NAME"],
                                  env=dict(self.env(), LC_ALL="C.UTF-8"), capture_output=True,
                                  text=True, encoding="utf-8").stdout
            if prop.strip() == '_NET_WM_NAME = "%s"' % title:
                found.append(w)
        return found

    def keys(self, window, *keys):
        """Keys to the window, given the focus first; None: to whatever has it (an open menu
        closes when its window is focused again)."""
        if window is not None:
            self.xdotool("windowfocus", "--sync", window)
        for key in keys:
            self.xdotool("key", "--clearmodifiers", key)
            time.sleep(0.3)

    def click(self, window, place):
        """Clicks in the window at place(width, height): the window is the client area, which
        Wine gives the X window when no window manager draws a frame."""
        geometry = dict(line.split("=", 1) for line in
                        self.xdotool("getwindowgeometry", "--shell", window) if "=" in line)
        if "WIDTH" not in geometry:
            return  # not there this moment: the caller's next try clicks again
        x, y = place(int(geometry["WIDTH"]), int(geometry["HEIGHT"]))
        self.xdotool("mousemove", "--window", window, str(round(x)), str(round(y)), "click", "1")

    def press(self, window, button, what, done):
        """Clicks the main window's button until done() holds: a click that Wine never
        delivered on a loaded machine is made again, but only after a long wait, as each of
        these buttons toggles something."""
        for _ in range(3):
            self.click(window, lambda w, h: template_place(BUTTONS[button], DIALOG_UNITS, w, h))
            try:
                return wait_for(what, done, limit=LIMIT / 3)
            except AssertionError:
                pass
        raise AssertionError("timed out waiting for " + what)

    def shown(self):
        """The ids of the shown windows."""
        return set(self.xdotool("search", "--onlyvisible", "--name", ""))

    def open_menu(self, window):
        """Opens the window's system menu with Alt+Space, again if no menu came: the menu is
        the nameless window that appears."""
        for _ in range(3):
            before = self.shown()
            self.keys(window, "alt+space")
            try:
                return wait_for("the system menu", lambda: [
                    w for w in self.shown() - before
                    if not subprocess.run(["xdotool", "getwindowname", w], env=self.env(),
                                          capture_output=True, text=True).stdout.strip()],
                    limit=10)[0]
            except AssertionError:
                pass
        raise AssertionError("timed out waiting for the system menu")

    def choose_last_item(self, menu, what, done):
        """Clicks the open menu's last item until done() holds or the menu is gone."""
        for _ in range(3):
            if menu not in self.shown():
                break
            self.click(menu, lambda w, h: (w / 2, h - 8))
            try:
                return wait_for(what, done, limit=10)
            except AssertionError:
                pass
        return wait_for(what, done, limit=10)

    def dismiss(self, find, ok):
        """Closes the box that find() names with Return, then, while it stays, clicks its
        button at ok(width, height): keys sent to a box on a loaded machine are now and then
        lost. The same box is pressed again only after a while, as a press that reaches the
        window behind a closing box would press its button once more."""
        pressed = {}

        def gone():
            boxes = find()
            if not boxes:
                return True
            now = time.monotonic()
            box = boxes[0]
            if box not in pressed:
                self.keys(box, "Return")
                pressed[box] = now
            elif now - pressed[box] > 5:
                self.click(box, ok)
                pressed[box] = now
            return False
        wait_for("the box closed", gone)

    def screenshot(self, name):
        folder = ENV.get("VORNEL_SCREENSHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            subprocess.run(["import", "-window", "root", os.path.join(folder, name + ".png")],
                           env=self.env(), check=False, timeout=30)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


WINESERVER = "/usr/lib/wine/wineserver64"


def prepare_prefix(prefix, display):
    """Ends a Wine server of this prefix that a program without this display started: Wine's
    desktop process keeps the display of the first program, and windows on a server without
    one are never shown. Then gives the prefix a Korean font: Windows has Malgun Gothic for
    the Hangul and links it behind the menus' face; a bare prefix has no Korean face, and its
    menus show boxes for the about item's Hangul."""
    env = dict(display.env(), WINEPREFIX=prefix)
    subprocess.run([WINESERVER, "-k"], env=env, capture_output=True, check=False)
    subprocess.run([WINESERVER, "-w"], env=env, capture_output=True, check=False)
    fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
    os.makedirs(fonts, exist_ok=True)
    if not os.path.exists(KOREAN_FONT):
        return
    shutil.copy(KOREAN_FONT, fonts)
    subprocess.run([ENV["VORNEL_WINE_RUN"], "reg", "add",
                    r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink",
                    "/v", "Tahoma", "/t", "REG_MULTI_SZ", "/d", "NanumGothic.ttf,NanumGothic",
                    "/f"], env=env, capture_output=True, check=False)


def wine(*args, prefix=None, display=None, **kwargs):
    env = dict(display.env() if display else ENV)
    if prefix:
        env["WINEPREFIX"] = prefix
    return subprocess.Popen([ENV["VORNEL_WINE_RUN"], *args], env=env, **kwargs)


class Page:
    """The window's live page: what its core holds."""

    def __init__(self, port):
        self.url = "http://127.0.0.1:%d/api/packs" % port

    def state(self):
        try:
            with urllib.request.urlopen(self.url, timeout=5) as reply:
                return json.load(reply)
        except OSError:
            return None

    def link(self):
        state = self.state()
        return state["link"]["state"] if state else None

    def pack(self):
        state = self.state()
        packs = state["packs"] if state else []
        return packs[0] if packs else None


class WineWindowTest(unittest.TestCase):
    def setUp(self):
        self.display = Display()
        self.sims = []
        self.procs = []
        # Above the command-line cases' ports, which run beside it in the same prefix.
        self.com = "COM20"
        prepare_prefix(ENV["WINEPREFIX"], self.display)

    def tearDown(self):
        if hasattr(self, "trace"):
            self.trace.seek(0)
            sys.stderr.write("The window's trace:\n" + self.trace.read())
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        for sim in self.sims:
            sim.stop()
        subprocess.run([ENV["VORNEL_MAP_PORT"], ENV["WINEPREFIX"], self.com, "--remove"],
                       check=False)
        subprocess.run([WINESERVER, "-k"], env=dict(ENV, WINEPREFIX=ENV["WINEPREFIX"]),
                       check=False)
        self.display.close()

    def start_sim(self):
        sim = Sim(*FIXED)
        self.sims.append(sim)
        subprocess.run([ENV["VORNEL_MAP_PORT"], ENV["WINEPREFIX"], self.com, sim.pty], check=True)
        return sim

    def test_the_operator_opens_starts_loses_the_pack_and_closes_as_on_linux(self):
        shot = self.display.screenshot
        sim = self.start_sim()
        http = free_tcp_port()
        page = Page(http)
        self.trace = tempfile.TemporaryFile(mode="w+")
        window = wine(os.path.join(ENV["VORNEL_STAGE"], "vornel.exe"), "--no-history",
                      "--choose-port", self.com,
                      "--http", "127.0.0.1:%d" % http, display=self.display,
                      stdout=self.trace, stderr=subprocess.STDOUT, text=True)
        self.procs.append(window)
        wid = wait_for("the window", lambda: self.display.windows("Vornel"))[0]
        wait_for("the page", page.state)
        shot("1-started")

        # The port list is read at the drop-down; the mapped port is in it, chosen already
        # by --choose-port (five typed letters are five chances for Wine to lose one).
        self.display.keys(wid, "alt+Down")
        shot("2-port-list")
        self.display.keys(wid, "Escape")
        self.display.press(wid, "OPEN", "the port open", lambda: page.link() == "open")
        pack = self.display.press(wid, "START", "the pack's values",
                                  lambda: (p := page.pack()) and p["seen"] and not p["stale"] and p)
        self.assertEqual(page.state()["link"]["port"], self.com)
        self.assertIn("values", page.state())
        shot("3-values")

        sim.stop()
        wait_for("the lost port", lambda: page.link() in ("lost", "reconnecting", "waiting"))
        wait_for("the values greyed", lambda: (p := page.pack()) and p["stale"])
        shot("4-lost")

        self.start_sim()
        wait_for("polling again", lambda: (p := page.pack()) and not p["stale"]
                 and page.link() == "polling", limit=LIMIT)
        shot("5-back")

        # CLOSE, then START with no port open.
        self.display.press(wid, "OPEN", "the port closed", lambda: page.link() == "closed")
        self.display.press(wid, "START", "the message box", lambda: self.display.windows("vornel"))
        shot("6-connect-first")
        self.display.dismiss(lambda: self.display.windows("vornel"), message_box_ok)
        self.assertEqual(page.link(), "closed")
        self.assertTrue(pack)

        # The about item at the end of the window's own system menu, opened with Alt+Space.
        menu = self.display.open_menu(wid)
        self.display.keys(None, "Up")
        shot("7-system-menu")
        self.display.choose_last_item(menu, "the about box",
                                      lambda: self.display.windows_titled("Vornel 정보"))
        shot("8-about")
        self.display.dismiss(lambda: self.display.windows_titled("Vornel 정보"),
                             lambda w, h: template_place(ABOUT_OK, ABOUT_BOX, w, h))

        window.send_signal(signal.SIGTERM)
        window.communicate(timeout=LIMIT)


class WineInstallerTest(unittest.TestCase):
    def setUp(self):
        self.display = Display()
        self.prefix = tempfile.mkdtemp(prefix="vornel-wine-setup-")
        prepare_prefix(self.prefix, self.display)

    def tearDown(self):
        subprocess.run([WINESERVER, "-k"], env=dict(ENV, WINEPREFIX=self.prefix), check=False)
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.display.close()

    def run_wine(self, *args):
        proc = wine(*args, prefix=self.prefix, display=self.display,
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out, _ = proc.communicate(timeout=LIMIT * 2)
        return proc.returncode, out

    def reg(self, key, value):
        status, out = self.run_wine("reg", "query", key, "/v", value)
        return out if status == 0 else None

    def test_installs_silently_starts_from_the_start_menu_and_uninstalls_without_a_trace(self):
        status, out = self.run_wine(ENV["VORNEL_SETUP"], "/S")
        self.assertEqual(status, 0, out)
        folder = os.path.join(self.prefix, "drive_c", "Program Files", "Vornel")
        for name in ("vornel.exe", "vornel-cli.exe", "vornel-history.exe", "Uninstall.exe",
                     "Qt6Core.dll", os.path.join("platforms", "qwindows.dll")):
            self.assertTrue(os.path.exists(os.path.join(folder, name)), name)
        key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vornel"
        self.assertIn("Uninstall.exe", self.reg(key, "UninstallString") or "")
        link = os.path.join(self.prefix, "drive_c", "ProgramData", "Microsoft", "Windows",
                            "Start Menu", "Programs", "Vornel.lnk")
        self.assertTrue(os.path.exists(link))

        status, out = self.run_wine(os.path.join(folder, "vornel-cli.exe"), "--version")
        self.assertEqual(status, 0, out)
        self.assertIn("vornel-cli", out)
        started = wine("start", r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Vornel.lnk",
                       prefix=self.prefix, display=self.display)
        started.wait(LIMIT)
        wid = wait_for("the window from the Start menu", lambda: self.display.windows("Vornel"))
        self.display.screenshot("installed-window")
        self.display.xdotool("windowclose", wid[0])
        subprocess.run(["pkill", "-f", r"Program Files\\Vornel\\vornel.exe"], check=False)

        status, out = self.run_wine(os.path.join(folder, "Uninstall.exe"), "/S")
        self.assertEqual(status, 0, out)
        # The uninstaller runs on from a copy of itself and removes the folder when done.
        wait_for("the folder gone", lambda: not os.path.exists(folder))
        self.assertFalse(os.path.exists(link))
        self.assertIsNone(self.reg(key, "UninstallString"))


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        for case in (WineWindowTest, WineInstallerTest):
            for name in unittest.TestLoader().getTestCaseNames(case):
                print(name)
        sys.exit(0)
    suite = unittest.TestSuite()
    for case in (WineWindowTest, WineInstallerTest):
        if sys.argv[1] in unittest.TestLoader().getTestCaseNames(case):
            suite.addTest(case(sys.argv[1]))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() and result.testsRun == 1 else 1)
