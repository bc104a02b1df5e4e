"""Resident memory and CPU of the whole player while it plays the demo zone with its player
page visible: the figures a shop PC pays for.

Runs inside an X server, a private keyring and a private sound server (see `run` beside
this file). Starts the demo server and the real player, types the demo PIN, lets the music
settle, then samples the player's /proc files over a measuring window and prints:
  - CPU seconds used in the window and the share of one core;
  - VmRSS / VmHWM and the anonymous, file-backed and shared parts;
  - the largest parts of the resident set, grouped by what is mapped (libraries, heap,
    anonymous arenas).
"""

import argparse
import collections
import os
import socket
import subprocess
import sys
import time
import urllib.request

ADMIN = "http://127.0.0.1:17480"
PORTS = (17443, 17444, 17480)


def wait_for(what, check, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.5)
    sys.exit(f"footprint: no {what} within {seconds} s")


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        # The command name may hold spaces: the fields after it are counted from its ")".
        after = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(after[11]) + int(after[12])) / ticks


def resident_by_mapping(pid):
    """Rss in kB per mapped path (anonymous mappings under one name)."""
    parts = collections.Counter()
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if not head:
                continue
            if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                name = head[5] if len(head) >= 6 else "[anonymous]"
                if name.startswith("/memfd:"):
                    name = "[memfd]"
            elif head[0] == "Rss:":
                parts[name] += int(head[1])
    return parts


def kb(value):
    return int(value.split()[0])


def rollup(pid):
    """Rss and Anonymous of the whole process in kB, from smaps_rollup."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Rss", "Anonymous"):
                fields[key] = kb(value)
    return fields


def check_ports_free():
    for port in PORTS:
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                sys.exit(f"footprint: port {port} is taken (is a demo server running?)")


def spawn_player(build, output):
    """Starts the demo build's player, its output going to the file `output`."""
    env = dict(os.environ, LANG="C.UTF-8", LANGUAGE="", LC_ALL="C.UTF-8")
    return subprocess.Popen(
        [os.path.join(build, "app_player_windows/melvora-player")],
        stdout=open(output, "wb"), stderr=subprocess.STDOUT, env=env)


def start_demo_player(build, out, processes):
    """Starts the demo server and the player, types the demo PIN and returns the player's
    process once it shows the player page. Both processes are appended to `processes`."""
    server_log = os.path.join(out, "demo-server.log")
    server = subprocess.Popen(
        [os.path.join(build, "tools/demo_server/melvora-demo-server"),
         "--data", os.path.join(build, "demo-data")],
        stdout=open(server_log, "wb"), stderr=subprocess.STDOUT)
    processes.append(server)
    wait_for("ready demo server", lambda: "\nready\n" in open(server_log).read(), 300)
    pin = urllib.request.urlopen(ADMIN + "/pin", timeout=10).read().decode().strip()

    player_log = os.path.join(os.environ["XDG_DATA_HOME"], "Melvora", "logs",
                              "melvora_app.log")
    player = spawn_player(build, os.path.join(out, "player.log"))
    processes.append(player)

    def logged(text):
        return os.path.exists(player_log) and text in open(player_log, errors="replace").read()

    wait_for("PIN page", lambda: logged("Navigating to /pin"), 60)
    window = wait_for("player window", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Melvora$"],
        capture_output=True, text=True).stdout.split(), 30)[0]
    time.sleep(2)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
    subprocess.run(["xdotool", "type", "--delay", "150", pin], check=True)
    wait_for("player page", lambda: logged("Navigating to /player"), 90)
    return player


def sample(pids, window):
    """CPU seconds each process uses over the same `window` seconds; returns the elapsed
    seconds and, per pid, the CPU seconds used."""
    before = {pid: cpu_seconds(pid) for pid in pids}
    started = time.time()
    time.sleep(window)
    used = {pid: cpu_seconds(pid) - before[pid] for pid in pids}
    return time.time() - started, used


def stop(processes):
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-demo")
    parser.add_argument("--settle", type=float, default=30, help="seconds of music first")
    parser.add_argument("--window", type=float, default=60, help="seconds measured")
    args = parser.parse_args()

    check_ports_free()
    out = os.path.join(args.build, "footprint")
    os.makedirs(out, exist_ok=True)
    processes = []
    try:
        player = start_demo_player(args.build, out, processes)
        time.sleep(args.settle)
        if player.poll() is not None:
            sys.exit("footprint: the player stopped")

        pid = player.pid
        elapsed, used = sample([pid], args.window)
        used = used[pid]
        fields = status(pid)
        parts = resident_by_mapping(pid)
        subprocess.run(["import", "-window", "root", os.path.join(out, "player-page.png")],
                       check=False, timeout=30)

        print(f"Player page visible, demo zone playing; measured {elapsed:.0f} s after "
              f"{args.settle:.0f} s of music")
        print(f"CPU: {used:.2f} s in {elapsed:.0f} s = {100 * used / elapsed:.1f} % of one core")
        print(f"Threads: {fields['Threads']}")
        print(f"VmRSS {kb(fields['VmRSS']) / 1024:.1f} MB, VmHWM {kb(fields['VmHWM']) / 1024:.1f} "
              f"MB: anonymous {kb(fields['RssAnon']) / 1024:.1f} MB, file-backed "
              f"{kb(fields['RssFile']) / 1024:.1f} MB, shared memory "
              f"{kb(fields['RssShmem']) / 1024:.1f} MB")
        print("Largest parts of the resident set:")
        for name, size in parts.most_common(15):
            print(f"  {size / 1024:7.1f} MB  {name}")
    finally:
        stop(processes)


if __name__ == "__main__":
    main()
