#!/usr/bin/env python3
"""A folder of real photos through `orbisk --batch`, against the same photos one at a time.

Copies the photos (a Debian wallpaper package's, or those named) into a scratch folder tree, runs
`orbisk --batch [--lossless] --output folder --export-folder OUT TREE` once under /usr/bin/time -v,
and prints its wall time and peak memory beside the sum of `orbisk --verify-photo` runs of the
same photos one after another (and their largest peak). The batch runs as many photos at once as
this machine's worker limit and memory budget allow.

    python3 bench/batch_photos.py [--build build] [--lossless] [PHOTO ...]
"""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

DEFAULT_PHOTOS = sorted(glob.glob("/usr/share/backgrounds/mate/nature/*.jpg")) + sorted(
    glob.glob("/usr/share/backgrounds/*.jpg"))


def timed_run(command):
    """Wall seconds, peak resident KiB and standard output of one command under /usr/bin/time -v."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v"] + command, capture_output=True, text=True)
    wall = time.perf_counter() - start
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return wall, int(peak.group(1)) if peak else 0, done.stdout, done.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--lossless", action="store_true")
    parser.add_argument("photos", nargs="*")
    args = parser.parse_args()
    orbisk = os.path.join(args.build, "bin", "orbisk")
    photos = args.photos or DEFAULT_PHOTOS
    if not photos:
        sys.exit("no photos: install mate-backgrounds or lomiri-wallpapers-16.04, or name photos")
    if not os.access(orbisk, os.X_OK):
        sys.exit("build Orbisk first (scripts/build.sh)")

    with tempfile.TemporaryDirectory(prefix="orbisk-batch-bench-") as scratch:
        tree = os.path.join(scratch, "Photos")
        for index, photo in enumerate(photos):
            # Two levels, so that the export rebuilds a structure.
            folder = os.path.join(tree, f"Set {index % 3 + 1}")
            os.makedirs(folder, exist_ok=True)
            shutil.copy2(photo, os.path.join(folder, f"{index:03d} {os.path.basename(photo)}"))
        mode = ["--lossless"] if args.lossless else []

        single_wall = 0.0
        single_peak = 0
        for index, photo in enumerate(photos):
            out = os.path.join(scratch, f"single-{index}")
            os.makedirs(out)
            wall, peak, _, _ = timed_run([orbisk, "--verify-photo", photo, out] + (["lossless"] if args.lossless else []))
            single_wall += wall
            single_peak = max(single_peak, peak)

        out = os.path.join(scratch, "batch")
        os.makedirs(out)
        wall, peak, output, status = timed_run(
            [orbisk, "--batch"] + mode + ["--output", "folder", "--export-folder", out, tree])
        lines = [json.loads(line) for line in output.splitlines() if line.strip()]
        summary = lines[-1] if lines else {}
        before, after = summary.get("bytesBefore", 0), summary.get("bytesAfter", 0)
        saved = (before - after) / before * 100 if before else 0
        print(f"photos {summary.get('photos', 0)}  failed {summary.get('failed', 0)}  exit {status}  "
              f"mode {'lossless' if args.lossless else 'smart'}  processors {os.cpu_count()}")
        print(f"batch      wall {wall:8.2f} s  peak {peak / 1024:8.1f} MiB  saved {saved:.2f}%")
        print(f"one by one wall {single_wall:8.2f} s  peak {single_peak / 1024:8.1f} MiB (largest single photo)")
        if wall:
            print(f"speed-up {single_wall / wall:.2f}")


if __name__ == "__main__":
    main()
