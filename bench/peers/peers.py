"""The player beside two well-known players on the same files: the mpv command line and
MPD. All three play the demo zone's generated MP3s into the same private null sink at the
same time and are sampled over the same window, so a load on the machine weighs on all of
them alike.

Runs inside an X server, a private keyring and a private sound server (see `run` beside
this file). Starts the demo server and the player as bench/whole_program/footprint.py
does; once the player's downloads have settled, the songs it stored are the playlist of
mpv (`--no-video --ao=pulse`) and of an MPD with its own configuration in a scratch
folder (pulse output, listening on loopback only, driven with mpc). Prints one table
(CPU seconds a minute, VmRSS, Anonymous and Rss from smaps_rollup) and the player's
ratios to each peer.
"""

import argparse
import glob
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "whole_program"))
import footprint  # noqa: E402


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def stored_songs(seconds_still):
    """The player's stored songs once no new file has appeared for `seconds_still`."""
    folder = os.path.join(os.environ["XDG_DATA_HOME"], "Melvora", "downloads", "songs")
    last, still_since = None, time.time()
    deadline = time.time() + 300
    while time.time() < deadline:
        songs = sorted(glob.glob(os.path.join(folder, "*.mp3")))
        if songs != last:
            last, still_since = songs, time.time()
        elif songs and time.time() - still_since >= seconds_still:
            return songs
        time.sleep(0.5)
    sys.exit("peers: the player's downloads did not settle within 300 s")


def start_mpv(songs, out, processes):
    mpv = subprocess.Popen(
        ["mpv", "--no-video", "--ao=pulse", "--no-config", "--no-terminal",
         "--loop-playlist=inf", *songs],
        stdout=open(os.path.join(out, "mpv.log"), "wb"), stderr=subprocess.STDOUT)
    processes.append(mpv)
    return mpv


def streams():
    """How many streams play into the sound server."""
    return len(subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True,
                              text=True, check=True).stdout.splitlines())


def wait_streams(test, what):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if test(streams()):
            return
        time.sleep(0.01)
    sys.exit(f"peers: no {what} within 60 s")


def restart_to_sound(process, start, what):
    """Stops `process`, then starts it again with `start()`: the seconds from that start to
    its stream reaching the sound server, and the new process."""
    before = streams()
    process.terminate()
    process.wait(30)
    wait_streams(lambda n: n < before, f"end of the {what} stream")
    started = time.monotonic()
    process = start()
    wait_streams(lambda n: n >= before, f"{what} stream after a restart")
    return time.monotonic() - started, process


def start_mpd(songs, scratch, out, processes):
    music = os.path.join(scratch, "music")
    os.makedirs(music)
    for song in songs:
        os.symlink(song, os.path.join(music, os.path.basename(song)))
    port = free_port()
    config = os.path.join(scratch, "mpd.conf")
    with open(config, "w") as f:
        f.write(f'''music_directory "{music}"
playlist_directory "{scratch}"
db_file "{scratch}/database"
state_file "{scratch}/state"
log_file "{os.path.join(out, 'mpd.log')}"
bind_to_address "127.0.0.1"
port "{port}"
zeroconf_enabled "no"
follow_outside_symlinks "yes"
audio_output {{
    type "pulse"
    name "out"
}}
''')
    mpd = run_mpd(config, out, processes)

    def mpc(*arguments):
        return subprocess.run(["mpc", "-q", "--host", "127.0.0.1", "--port", str(port),
                               *arguments], capture_output=True, text=True, timeout=120)

    footprint.wait_for("MPD listening", lambda: mpc("status").returncode == 0, 30)
    for step in (["update", "--wait"], ["clear"], ["add", "/"], ["repeat", "on"], ["play"]):
        done = mpc(*step)
        if done.returncode != 0:
            sys.exit(f"peers: mpc {' '.join(step)} failed: {done.stderr.strip()}")
    return mpd, config


def run_mpd(config, out, processes):
    """MPD with `config`; started again, it resumes what its state file says it played."""
    mpd = subprocess.Popen(["mpd", "--no-daemon", config],
                           stdout=open(os.path.join(out, "mpd.stdout"), "ab"),
                           stderr=subprocess.STDOUT)
    processes.append(mpd)
    return mpd


def figures(pid, cpu, elapsed):
    fields = footprint.status(pid)
    rollup = footprint.rollup(pid)
    return {
        "cpu": 60 * cpu / elapsed,
        "vmrss": footprint.kb(fields["VmRSS"]) / 1024,
        "anonymous": rollup["Anonymous"] / 1024,
        "rss": rollup["Rss"] / 1024,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-demo")
    parser.add_argument("--settle", type=float, default=30,
                        help="seconds all three play before the window")
    parser.add_argument("--window", type=float, default=60, help="seconds measured")
    parser.add_argument("--restarts", type=int, default=3,
                        help="restarts of each, after the window, timed to the first sound")
    args = parser.parse_args()

    footprint.check_ports_free()
    out = os.path.abspath(os.path.join(args.build, "peers"))
    os.makedirs(out, exist_ok=True)
    processes = []
    try:
        with tempfile.TemporaryDirectory() as scratch:
            player = footprint.start_demo_player(args.build, out, processes)
            songs = stored_songs(5)
            mpd, mpd_config = start_mpd(songs, scratch, out, processes)
            peers = {"mpv": start_mpv(songs, out, processes), "MPD": mpd}
            time.sleep(args.settle)
            running = {"player": player, **peers}
            for name, process in running.items():
                if process.poll() is not None:
                    sys.exit(f"peers: {name} stopped (logs in {out})")
            streams = subprocess.run(["pactl", "list", "short", "sink-inputs"],
                                     capture_output=True, text=True).stdout.splitlines()
            if len(streams) < len(running):
                sys.exit(f"peers: {len(streams)} streams reach the sound server, not "
                         f"{len(running)} (logs in {out})")

            elapsed, used = footprint.sample([p.pid for p in running.values()], args.window)
            rows = {name: figures(p.pid, used[p.pid], elapsed) for name, p in running.items()}
            subprocess.run(["import", "-window", "root", os.path.join(out, "player-page.png")],
                           check=False, timeout=30)

            # The player restarts with its zone stored, mpv with its file list, MPD from its
            # state file; first sound is the new stream on the sound server.
            starts = {
                "player": lambda: footprint.spawn_player(
                    args.build, os.path.join(out, "player-restart.log")),
                "mpv": lambda: start_mpv(songs, out, []),
                "MPD": lambda: run_mpd(mpd_config, out, []),
            }
            restarts = {name: [] for name in running}
            for _ in range(args.restarts):
                for name in running:
                    seconds, running[name] = restart_to_sound(running[name], starts[name], name)
                    processes.append(running[name])
                    restarts[name].append(seconds)
    finally:
        footprint.stop(processes)

    print(f"{len(songs)} generated MP3s of the demo zone, all three playing at once into one "
          f"null sink ({len(streams)} streams); measured {elapsed:.0f} s after "
          f"{args.settle:.0f} s")
    columns = (("cpu", "CPU s/min"), ("vmrss", "VmRSS MB"), ("anonymous", "Anonymous MB"),
               ("rss", "Rss MB"))
    print(f"{'':8}" + "".join(f"{title:>14}" for _, title in columns))
    for name, row in rows.items():
        print(f"{name:8}" + "".join(f"{row[key]:14.2f}" for key, _ in columns))
    print("player / peer:")
    for peer in peers:
        ratios = "".join(
            f"{rows['player'][key] / rows[peer][key]:14.2f}" if rows[peer][key] else f"{'-':>14}"
            for key, _ in columns)
        print(f"{peer:8}{ratios}")
    if args.restarts:
        print(f"Restart to first sound, median of {args.restarts} (s): " + ", ".join(
            f"{name} {statistics.median(times):.2f}" for name, times in restarts.items()))
        print("player / peer: " + ", ".join(
            f"{peer} {statistics.median(restarts['player']) / statistics.median(restarts[peer]):.1f}"
            for peer in peers))


if __name__ == "__main__":
    main()
