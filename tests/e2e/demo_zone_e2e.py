"""The whole program end to end: the demo server and the real player window, PIN typed
with xdotool, sound recorded from the sink's monitor.

Runs inside an X server, a private keyring and a private sound server whose default sink
is "out" (tests/e2e/demo_zone_test sets them up). Checks, in order:
  1. the PIN page shows; the demo PIN typed into the window is accepted;
  2. music sounds soon after the PIN;
  3. an interrupting advert made due through the admin interface sounds at its minute
     and its play reaches the server;
  4. with the server offline the music goes on from the downloaded files;
  5. back online, every play the player reported reaches the server;
  6. a 402 answer stops the sound and shows "Suspended player";
  7. the suspension lifted, music sounds again within 35 s;
  8. the silent song (asked for while suspended, so the new session after the lift brings it)
     is skipped by the player's output sentinel: sound again within 12 s of the silence
     starting, and the skip reaches the server;
  9. the sound server stopped while music plays and started again: the player says it lost
     the output, and music sounds within 10 s of the server being back.
Screenshots, the recordings (one per run of the sound server) and the logs stay in the
output folder.

With --windows-player the player is the Windows build (melvora-player.exe of a demo
build) under wine64, in a wine prefix of its own inside the output folder; the demo
server is still the Linux one from --build. Wine's sound goes through winepulse to the
same private sound server.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request
from datetime import datetime, timedelta

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording  # noqa: E402

ADMIN = "http://127.0.0.1:17480"
PORTS = (17443, 17444, 17480)
RATE = 16000


class CheckFailed(Exception):
    pass


WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


class Run:
    def __init__(self, out, build, windows_player=None):
        self.out = out
        self.build = build
        self.processes = []
        self.rec = None
        self.recordings = 0
        self.windows_player = windows_player
        if windows_player:
            self.wine_prefix = os.path.join(out, "wineprefix")
            self.player_log = os.path.join(self.wine_prefix, "drive_c", "Melvora", "logs",
                                           "melvora_app.log")
        else:
            self.player_log = os.path.join(
                os.environ.get("XDG_DATA_HOME", os.path.expanduser("~/.local/share")),
                "Melvora", "logs", "melvora_app.log")
        self.t0 = time.time()
        self.stop_watching = threading.Event()

    # --- output ---------------------------------------------------------------------------

    def say(self, text):
        print(f"[e2e {time.time() - self.t0:6.1f}s] {text}", flush=True)

    def shot(self, name):
        path = os.path.join(self.out, name)
        subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
        self.say(f"screenshot {path}")
        return path

    def screen_text(self, shot):
        """The words of a screenshot: light text on the dark theme, made black on white for
        the OCR (which reads nothing from the grey, antialiased original)."""
        prepared = shot[:-4] + "-ocr.png"
        subprocess.run(["convert", shot, "-colorspace", "Gray", "-negate", "-threshold", "50%",
                        prepared], check=True, timeout=60)
        result = subprocess.run(["tesseract", prepared, "-"],
                                capture_output=True, text=True, timeout=120)
        return " ".join(result.stdout.split())

    # --- processes ------------------------------------------------------------------------

    def start(self, name, argv, **kwargs):
        log = open(os.path.join(self.out, name + ".log"), "wb")
        process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, **kwargs)
        self.processes.append((name, process))
        return process

    def stop_all(self):
        self.stop_watching.set()
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM if name != "parec" else signal.SIGINT)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.windows_player:
            subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=self.wine_prefix),
                           check=False, timeout=60)

    def wine_player_usage(self):
        """(CPU seconds, VmRSS kB) of the wine process that runs the Windows player."""
        pid = None
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    program = f.read().split(b"\0")[0].decode(errors="replace")
                with open(f"/proc/{entry}/environ", "rb") as f:
                    prefix = b"WINEPREFIX=" + self.wine_prefix.encode() in f.read().split(b"\0")
            except (OSError, ValueError):
                continue
            if prefix and program.endswith("melvora-player.exe"):
                pid = entry
        if pid is None:
            return None
        with open(f"/proc/{pid}/stat") as f:
            after = f.read().rsplit(")", 1)[1].split()
        cpu = (int(after[11]) + int(after[12])) / os.sysconf("SC_CLK_TCK")
        with open(f"/proc/{pid}/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        return cpu, rss

    def alive(self, name):
        for own, process in self.processes:
            if own == name:
                return process.poll() is None
        return False

    # --- the demo server ------------------------------------------------------------------

    def admin(self, path):
        with urllib.request.urlopen(ADMIN + path, timeout=10) as answer:
            body = answer.read().decode()
        return json.loads(body) if body.startswith(("{", "[")) else body

    def requests(self):
        return self.admin("/requests?since=0")["requests"]

    @staticmethod
    def epoch(text):
        return datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f").timestamp()

    # --- the player's log -----------------------------------------------------------------

    def log_lines(self):
        """(epoch, text) of each line of the player's log that starts an entry."""
        try:
            with open(self.player_log, encoding="utf-8", errors="replace") as log:
                text = log.read()
        except FileNotFoundError:
            return []
        entries = []
        for match in re.finditer(
                r"^\[(\w+)\] \[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\d*\] (.*)$", text,
                re.MULTILINE):
            entries.append((self.epoch(match.group(2)), match.group(3)))
        return entries

    def logged(self, pattern, since=0.0):
        return [(t, line) for t, line in self.log_lines()
                if t >= since and re.search(pattern, line)]

    # --- waiting --------------------------------------------------------------------------

    def wait_for(self, what, condition, timeout, every=0.5):
        """Polls `condition` until it gives a true value; fails with `what` after `timeout`."""
        deadline = time.time() + timeout
        while True:
            if any(name == "player" for name, _ in self.processes) and not self.alive("player"):
                raise CheckFailed(f"the player exited while waiting for {what}")
            value = condition()
            if value:
                return value
            if time.time() > deadline:
                raise CheckFailed(f"{what}: not seen within {timeout:.0f} s")
            time.sleep(every)

    def start_recorder(self):
        """Records the sink's monitor into a new file from now on (after a restart of the
        sound server too, which ends the recorder of the one before)."""
        self.recordings += 1
        raw = os.path.join(self.out, "recording.raw" if self.recordings == 1
                           else f"recording-{self.recordings}.raw")
        with open(raw, "wb"):
            pass
        parec = subprocess.Popen(["parec", "-d", "out.monitor", f"--rate={RATE}",
                                  "--channels=1", "--format=s16le", "--raw",
                                  "--latency-msec=50"], stdout=open(raw, "wb"))
        self.processes.append(("parec", parec))
        self.rec = recording.Recording(raw, RATE)
        threading.Thread(target=self.rec.watch, args=(self.stop_watching,), daemon=True).start()
        self.wait_for("the first recorded sound", lambda: os.path.getsize(raw) > RATE, 20)

    def clear_of_interrupting_adverts(self, seconds):
        """Waits until none of the zone's interrupting adverts (at minutes 2, 7, 12, ... of
        each hour) is due within `seconds`, and the last one has been played."""
        while True:
            now = datetime.now()
            minute = now.replace(second=0, microsecond=0)
            due = next(minute + timedelta(minutes=k) for k in range(0, 6)
                       if (minute + timedelta(minutes=k)).minute % 5 == 2
                       and minute + timedelta(minutes=k, seconds=15) > now)
            ahead = (due - now).total_seconds()
            if ahead >= seconds:
                return
            self.say(f"waiting {ahead + 15:.0f} s for the interrupting advert at "
                     f"{due.strftime('%H:%M')} to pass")
            time.sleep(ahead + 15)

    def sound_back(self, since):
        """The start of the first stretch of at least 3 s of sound after `since` in which a
        song's tone is heard, or None."""
        stretch = []
        for window in self.windows(since, None) + [None]:
            if window is not None and window.audible:
                stretch.append(window)
                continue
            if len(stretch) >= 3 and any(w.kind == "music" for w in stretch):
                return stretch[0].start
            stretch = []
        return None

    def windows(self, since, until):
        return self.rec.windows(since=since, until=until)

    def wait_recorded(self, until):
        self.wait_for("the recording to reach " + self.clock(until),
                      lambda: self.rec.end() >= until, max(10, until - time.time() + 20))

    @staticmethod
    def clock(t):
        return datetime.fromtimestamp(t).strftime("%H:%M:%S")

    # --- the run --------------------------------------------------------------------------

    def main(self):
        for port in PORTS:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", port)) == 0:
                    raise CheckFailed(
                        f"port {port} is taken: is a demo server (scripts/run) running?")

        server = self.start("demo-server", [
            os.path.join(self.build, "tools/demo_server/melvora-demo-server"),
            "--data", os.path.join(self.build, "demo-data")])
        server_log = os.path.join(self.out, "demo-server.log")

        def server_ready():
            if server.poll() is not None:
                raise CheckFailed("the demo server stopped:\n" + open(server_log).read())
            return "\nready\n" in open(server_log).read()
        deadline = time.time() + 300
        while not server_ready():
            if time.time() > deadline:
                raise CheckFailed("the demo server was not ready within 300 s")
            time.sleep(0.5)
        pin = self.admin("/pin").strip()
        self.say(f"demo server ready, PIN {pin}")

        self.prepare_sink()
        self.start_recorder()

        env = dict(os.environ, LANG="C.UTF-8", LANGUAGE="", LC_ALL="C.UTF-8")
        if self.windows_player:
            # Nothing of the build machine's: no WINEPATH, a new prefix, the system's zone
            # as wine takes it from the host. The first start of a prefix sets it up.
            env.pop("WINEPATH", None)
            env.pop("TZ", None)
            env.update(WINEPREFIX=self.wine_prefix, WINEDEBUG="-all", LANG="en_US.UTF-8")
            shutil.rmtree(self.wine_prefix, ignore_errors=True)
            subprocess.run([WINE, "wineboot", "--init"], env=env, check=True, timeout=300,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.say("wine prefix ready")
            self.start("player", [WINE, self.windows_player], env=env)
        else:
            self.start("player", [os.path.join(self.build, "app_player_windows/melvora-player")],
                       env=env)

        # 1. The PIN page, and the PIN typed into the window.
        self.wait_for("the PIN page (\"Navigating to /pin\" in the player's log)",
                      lambda: self.logged(r"^Navigating to /pin$"), 60)
        window = self.wait_for("the player's window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Melvora$"],
            capture_output=True, text=True).stdout.split(), 30)[0]
        time.sleep(2)
        self.shot("1-pin-page.png")

        # The advert asked for now is due at the minute after the session starts: the
        # player's first sync brings it.
        self.admin("/advert-now")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                  capture_output=True, text=True, check=True).stdout
        size = dict(line.split("=") for line in geometry.split())
        subprocess.run(["xdotool", "mousemove", "--window", window,
                        str(int(size["WIDTH"]) // 2), str(int(size["HEIGHT"]) // 5)], check=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
        subprocess.run(["xdotool", "type", "--delay", "150", pin], check=True)
        typed = time.time()
        self.say("PIN typed")

        def auth_answer():
            answers = [r for r in self.requests() if r["path"] == "/auth/player"]
            return answers[-1] if answers else None
        answer = self.wait_for("the PIN reaching the server (POST /auth/player)", auth_answer, 30)
        if answer["status"] != 200:
            raise CheckFailed(f"the server answered the PIN with {answer['status']}")
        self.wait_for("the player page (\"Navigating to /player\")",
                      lambda: self.logged(r"^Navigating to /player$", since=typed), 90)
        self.say("player page open")

        # 2. Music soon after the PIN.
        def music_started():
            stretches = recording.runs(self.windows(typed, None), "music")
            lasting = [s for s in stretches if s[1] - s[0] >= 3]
            return lasting[0] if lasting else None
        first = self.wait_for("music in the recording after the PIN", music_started, 60)
        self.say(f"music started {first[0] - typed:.1f} s after the PIN")
        time.sleep(3)
        words = self.screen_text(self.shot("2-player-page.png"))
        if "Listening to" not in words or "Tienda" not in words:
            raise CheckFailed(f"the window does not show the player page of \"Tienda\": {words!r}")

        # 3. The interrupting advert at its minute.
        status = self.admin("/status")
        if not status["advertAt"]:
            raise CheckFailed("the demo server scheduled no advert (no session was started?)")
        due = self.epoch(status["advertAt"])
        self.say(f"advert due at {self.clock(due)}")
        self.wait_recorded(due + 20)
        around = self.windows(due - 10, due + 20)
        adverts = [s for s in recording.runs(around, "advert") if s[1] - s[0] >= 3]
        self.say("around the advert minute: " + recording.summary(around))
        if not any(due - 1 <= s[0] <= due + 8 for s in adverts):
            raise CheckFailed(f"no advert started within 8 s of its minute {self.clock(due)}: "
                              + recording.summary(around))
        self.wait_for("the advert's play (advert 804) reaching the server", lambda: any(
            r["path"] == "/players/events" and '"advert_id":804' in r["body"]
            for r in self.requests()), 60)
        self.say("advert heard at its minute and reported")

        # 4. Offline: the music goes on from the downloaded files. First let the downloads
        # finish (no file request for 10 s).
        def downloads_settled():
            files = [r for r in self.requests() if r["server"] == "files"]
            return files and time.time() - self.epoch(files[-1]["time"]) > 10
        self.wait_for("the downloads to finish", downloads_settled, 120)
        self.admin("/offline?on=1")
        offline = time.time()
        self.say("server offline")
        usage_before = self.wine_player_usage() if self.windows_player else None
        self.wait_for("a song played offline (\"The event PlaybackSong was pushed\")",
                      lambda: time.time() - offline > 75 and self.logged(
                          r"^The event PlaybackSong was pushed", since=offline), 180)
        online = time.time()
        if usage_before:
            usage_after = self.wine_player_usage()
            if usage_after:
                minutes = (online - offline) / 60
                self.say(f"the wine process of the player, playing offline: "
                         f"{(usage_after[0] - usage_before[0]) / minutes:.2f} s CPU a minute, "
                         f"VmRSS {usage_after[1] / 1024:.1f} MB")
        self.admin("/offline?on=0")
        self.say("server online again")
        self.wait_recorded(online)
        during = self.windows(offline + 2, online)
        self.say("offline: " + recording.summary(during))
        quiet = recording.runs(during, "silence")
        longest = max((s[1] - s[0] for s in quiet), default=0)
        audible = sum(w.audible for w in during) / max(1, len(during))
        if audible < 0.9 or longest > 4:
            raise CheckFailed(f"the music did not go on offline: {audible:.0%} audible, "
                              f"longest silence {longest:.0f} s")

        # 5. Everything the player reported reaches the server once it is back.
        def delivered():
            pushed = len(self.logged(r"^The event Playback(Song|Advert) was pushed"))
            received = 0
            for r in self.requests():
                if r["path"] == "/players/events" and r["status"] == 200:
                    received += len(re.findall(r'"type":"playback_(song|advert)"', r["body"]))
            return received >= pushed and (pushed, received)
        pushed, received = self.wait_for("the plays reported offline reaching the server",
                                          delivered, 150)
        self.say(f"{received} plays received for {pushed} reported")

        # 6. Suspended: a 402 stops the sound and shows the error page. An interrupting
        # advert that falls due while the player is suspended is played once it plays again,
        # and would cut the silent song of step 8: none may fall due before the player has
        # the programme without them (the lift, up to 65 s from now, and its sync, 31 s more).
        self.clear_of_interrupting_adverts(100)
        self.admin("/suspend?on=1")
        suspended = time.time()
        refused = self.wait_for("an API request answered with 402", lambda: [
            r for r in self.requests()
            if r["status"] == 402 and self.epoch(r["time"]) >= suspended - 1], 200)[0]
        self.say(f"402 answered to {refused['method']} {refused['path']}")
        shown = self.wait_for("the error page (\"Navigating to /error\")", lambda: self.logged(
            r"^Navigating to /error$", since=self.epoch(refused["time"]) - 1), 60)[0][0]
        self.wait_recorded(shown + 14)
        after = self.windows(shown + 4, shown + 14)
        self.say("after the error page opened: " + recording.summary(after))
        if any(w.audible for w in after):
            raise CheckFailed("sound goes on after the 402: " + recording.summary(after))
        shot = self.shot("3-suspended-page.png")
        words = self.screen_text(shot)
        if "Suspended player" not in words:
            raise CheckFailed(f"the window does not show \"Suspended player\": {words!r}")
        self.say("\"Suspended player\" shown, sound stopped")

        # 7. The suspension lifted: music again within 35 s (the error page asks the server
        # every 30 s while the failure is a suspension). The silent song is asked for first
        # (and the advert every five minutes, which would cut it, left out): the new session
        # after the lift brings it with a content update.
        self.admin("/dead-air?on=1")
        self.admin("/suspend?on=0")
        lifted = time.time()
        self.say("suspension lifted")
        back = self.wait_for("music in the recording after the lift",
                             lambda: self.sound_back(lifted), 60)
        self.say(f"music {back - lifted:.1f} s after the lift")
        if back - lifted > 35:
            raise CheckFailed(f"music came back {back - lifted:.1f} s after the lift (over 35 s)")
        self.wait_for("the player page again (\"Navigating to /player\")",
                      lambda: self.logged(r"^Navigating to /player$", since=lifted), 30)
        time.sleep(2)
        words = self.screen_text(self.shot("4-after-the-lift.png"))
        if "Listening to" not in words:
            raise CheckFailed(f"the window does not show the player page after the lift: "
                              f"{words!r}")

        # 8. The silent song: the output sentinel skips it about 10 s into its silence.
        sentinel = self.wait_for(
            "the sentinel skipping \"Dead Air\" (its log line)", lambda: self.logged(
                r"^The output stayed below -60 dBFS for 10 seconds in the song id: 2100 .*"
                r"Title: .*Dead Air, skipping to the next song$", since=lifted), 150)[0][0]
        self.wait_recorded(sentinel + 8)
        around = self.windows(sentinel - 20, sentinel + 8)
        self.say("around the silent song's skip: " + recording.summary(around))
        quiet = [q for q in recording.runs(around, "silence") if q[0] <= sentinel <= q[1] + 2]
        if not quiet:
            raise CheckFailed("no silence heard before the sentinel acted: "
                              + recording.summary(around))
        silence_from, sound_again = quiet[-1]
        if sound_again > around[-1].start:
            raise CheckFailed(f"no sound within {around[-1].start - silence_from:.0f} s of "
                              "the silence starting: " + recording.summary(around))
        self.say(f"silence from {self.clock(silence_from)}: the sentinel acted after "
                 f"{sentinel - silence_from:.1f} s, sound again after "
                 f"{sound_again - silence_from:.1f} s")
        if sound_again - silence_from > 12:
            raise CheckFailed(f"sound again only {sound_again - silence_from:.1f} s after the "
                              "silence started (over 12 s)")
        self.shot("5-silent-song-skipped.png")

        def skip_reported():
            return [r for r in self.requests()
                    if r["path"] == "/players/events" and r["status"] == 200
                    and '"type":"playback_skipped"' in r["body"]
                    and '"song_id":2100' in r["body"]]
        reported = self.wait_for("the skip of \"Dead Air\" reaching the server",
                                 skip_reported, 60)[0]
        self.say(f"the skip reached the server {self.epoch(reported['time']) - sentinel:.1f} s "
                 "after the sentinel acted")
        self.admin("/dead-air?on=0")

        # 9. The sound server stopped while music plays, and started again.
        self.device_step()

    def device_step(self):
        def playing():
            last = self.windows(time.time() - 5, None)[-3:]
            return len(last) == 3 and all(w.kind == "music" for w in last)
        self.wait_for("music before the sound server is stopped", playing, 60)
        pid_file = os.environ["MELVORA_TEST_SOUND_SERVER_PID_FILE"]
        killed = time.time()
        with open(pid_file) as f:
            os.kill(int(f.read().strip()), signal.SIGTERM)
        # The server's pid file goes as it ends (its process stays a zombie here, where
        # nothing reaps it, so the pid itself says nothing).
        self.wait_for("the sound server to end", lambda: not os.path.exists(pid_file), 20)
        self.say("sound server stopped")
        noticed = self.wait_for("the player noticing (\"No sound device or sound server could "
                                "be opened\")", lambda: self.logged(
                                    r"^No sound device or sound server could be opened",
                                    since=killed), 30)[0][0]
        self.say(f"the player noticed {noticed - killed:.1f} s after the server was stopped")
        time.sleep(2)
        words = self.screen_text(self.shot("6-no-sound-device.png"))
        if "sound device" not in words:
            raise CheckFailed(f"the window shows no warning about the sound device: {words!r}")
        subprocess.run([os.environ["MELVORA_TEST_SOUND_SERVER_START"]], check=True, timeout=30)
        self.prepare_sink()
        started = time.time()
        self.say("sound server started again")
        self.start_recorder()
        back = self.wait_for("music after the sound server is back",
                             lambda: self.sound_back(started), 30)
        self.wait_for("the player saying so (\"A sound device was opened again\")",
                      lambda: self.logged(r"^A sound device was opened again", since=killed), 30)
        self.say(f"music {back - started:.1f} s after the sound server was back")
        if back - started > 10:
            raise CheckFailed(f"music only {back - started:.1f} s after the sound server was "
                              "back (over 10 s)")
        time.sleep(3)
        words = self.screen_text(self.shot("7-sound-device-back.png"))
        if "Listening to" not in words or "sound device" in words:
            raise CheckFailed(f"the window does not show the player page without the warning: "
                              f"{words!r}")

    @staticmethod
    def prepare_sink():
        subprocess.run(["pactl", "set-default-sink", "out"], check=True)
        subprocess.run(["pactl", "set-sink-volume", "out", "100%"], check=True)
        subprocess.run(["pactl", "set-sink-mute", "out", "0"], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--windows-player", help="melvora-player.exe of a Windows demo build")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    run = Run(os.path.abspath(args.out), os.path.abspath(args.build),
              os.path.abspath(args.windows_player) if args.windows_player else None)
    failure = None
    try:
        run.main()
    except CheckFailed as error:
        failure = str(error)
    except Exception as error:  # a broken step is a failure too, with its reason
        failure = f"{type(error).__name__}: {error}"
    finally:
        run.stop_all()
        if os.path.exists(run.player_log):
            shutil.copy(run.player_log, os.path.join(run.out, "melvora_app.log"))
    if failure:
        print(f"\nE2E FAILED: {failure}\n", flush=True)
        if run.rec is not None:
            print("recording: " + recording.summary(run.rec.windows()), flush=True)
        print("--- the player's log (last 120 lines) ---")
        try:
            with open(os.path.join(run.out, "melvora_app.log"), errors="replace") as log:
                print("".join(log.readlines()[-120:]))
        except FileNotFoundError:
            print("(no log)")
        print("--- the player's output ---")
        try:
            with open(os.path.join(run.out, "player.log"), errors="replace") as log:
                print("".join(log.readlines()[-40:]))
        except FileNotFoundError:
            print("(the player did not start)")
        print(f"(everything is in {run.out})")
        return 1
    print(f"\nE2E passed ({time.time() - run.t0:.0f} s); screenshots and logs in {run.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
