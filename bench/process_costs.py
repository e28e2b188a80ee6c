#!/usr/bin/env python3
"""What each process of a Smart run costs apart from the search itself.

Measures, as the median of several runs, the processor time (user + system, from the kernel's
accounting of the finished process) and the wall time of:
  - a start of `orbisk` in a command-line mode (--check-installation: the start and nothing else);
  - a start of `orbisk-encode` that stops at its argument check;
  - one encoder probe of PHOTO at quality 85 from the JPEG, and from its raw pixels (the form the
    quality search gives the encoder), counting the read and write system calls of each;
  - one `jpegtran` transcode of PHOTO with the arguments the application gives it.

With --compare OTHER_BUILD every measurement alternates between the two builds (so that other
work on the machine weighs on both alike), checks that both encoders wrote the same bytes and
prints the ratio of the medians (this build / other build).

    python3 bench/process_costs.py [--build build] [--compare OTHER_BUILD] [--runs N] [PHOTO]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

DEFAULT_PHOTO = "/usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg"
QUALITY = "85"
# The application's jpegtran arguments (the JPEG limits of every reader of Orbisk).
JPEGTRAN_ARGUMENTS = ["-copy", "all", "-optimize", "-progressive", "-maxscans", "1000", "-maxmemory", "4000000"]


def run(command, output=None):
    """Processor and wall seconds of one run of `command`; its standard streams go to /dev/null."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        null = os.open(os.devnull, os.O_RDWR)
        for stream in (0, 1, 2):
            os.dup2(null, stream)
        os.execv(command[0], command)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return usage.ru_utime + usage.ru_stime, wall, os.waitstatus_to_exitcode(status)


def system_calls(command):
    """The number of read and write calls `command` makes, counted by strace when it is installed."""
    strace = shutil.which("strace")
    if not strace:
        return None
    done = subprocess.run([strace, "-f", "-c", "-e", "trace=read,write", "-o", "/dev/stdout"] + command,
                          capture_output=True, text=True)
    counts = {}
    for line in done.stdout.splitlines():
        words = line.split()
        if len(words) >= 5 and words[-1] in ("read", "write"):
            counts[words[-1]] = int(words[3])
    return counts


def raw_pixels(photo, scratch):
    """The photo's decoded samples as the raw pixel file of the encoder, with its mode and size."""
    pnm = subprocess.run(["djpeg", "-pnm", photo], capture_output=True, check=True).stdout
    magic, size, _maximum, samples = pnm.split(b"\n", 3)
    width, height = (int(word) for word in size.split())
    path = os.path.join(scratch, "pixels.raw")
    with open(path, "wb") as out:
        out.write(samples)
    return path, "--gray" if magic == b"P5" else "--rgb", str(width), str(height)


def commands(build, photo, raw, scratch, tag):
    orbisk = os.path.join(build, "bin", "orbisk")
    tools = os.path.join(build, "lib", "orbisk", "Tools")
    encoder = os.path.join(tools, "orbisk-encode")
    jpegtran = os.path.join(tools, "jpegtran")
    return {
        "orbisk start (--check-installation)": [orbisk, "--check-installation"],
        "orbisk-encode start": [encoder],
        "probe from the JPEG": [encoder, photo, os.path.join(scratch, f"{tag}-jpeg.jpg"), QUALITY],
        "probe from raw pixels": [encoder, raw[0], os.path.join(scratch, f"{tag}-raw.jpg"), QUALITY] + list(raw[1:]),
        "jpegtran transcode": [jpegtran] + JPEGTRAN_ARGUMENTS + ["-outfile", os.path.join(scratch, f"{tag}-t.jpg"),
                                                                 photo],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--compare", help="a second build folder to alternate with")
    parser.add_argument("--runs", type=int, default=7, help="runs of each probe; starts run 10 times as often")
    parser.add_argument("photo", nargs="?", default=DEFAULT_PHOTO)
    args = parser.parse_args()

    builds = {"this": args.build}
    if args.compare:
        builds["other"] = args.compare
    print(f"photo {args.photo}; load before {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    scratch = tempfile.mkdtemp(prefix="orbisk-process-costs.")
    try:
        raw = raw_pixels(args.photo, scratch)
        sets = {tag: commands(build, args.photo, raw, scratch, tag) for tag, build in builds.items()}
        for name in sets["this"]:
            runs = args.runs * (10 if "start" in name else 1)
            times = {tag: [] for tag in builds}
            for _ in range(runs):
                for tag in builds:
                    times[tag].append(run(sets[tag][name]))
            line = f"{name:<38}"
            medians = {}
            for tag in builds:
                cpu = statistics.median(t[0] for t in times[tag]) * 1000
                wall = statistics.median(t[1] for t in times[tag]) * 1000
                medians[tag] = cpu
                line += f"  {tag}: cpu {cpu:8.2f} ms  wall {wall:8.2f} ms"
            if args.compare:
                line += f"  cpu ratio {medians['this'] / medians['other']:.3f}"
            print(line)
            if "probe" in name:
                for tag in builds:
                    counts = system_calls(sets[tag][name])
                    if counts is not None:
                        print(f"{'':<38}  {tag}: {counts.get('read', 0)} reads, {counts.get('write', 0)} writes")
        if args.compare:
            for kind in ("jpeg", "raw"):
                with open(os.path.join(scratch, f"this-{kind}.jpg"), "rb") as a, \
                     open(os.path.join(scratch, f"other-{kind}.jpg"), "rb") as b:
                    print(f"probe from {kind}: {'identical bytes' if a.read() == b.read() else 'BYTES DIFFER'}")
    finally:
        shutil.rmtree(scratch)
    print(f"load after {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
