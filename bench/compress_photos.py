#!/usr/bin/env python3
"""Smart and Lossless compression of real photos, with the time no quality search can beat.

For every photo of a Debian wallpaper package (or the photos given on the command line) this runs
`orbisk --verify-photo PHOTO OUT [lossless]` under /usr/bin/time -v and prints bytes before and
after, saved percent, the chosen quality, wall time and peak memory. In the same run it times the
floor of a Smart run: one djpeg of the original plus one orbisk-encode at the chosen quality.
The last line gives Smart time / floor for the whole set.

    python3 bench/compress_photos.py [--build build] [PHOTO ...]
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

# libjpeg's standard luminance table; orbisk-encode scales it with the usual quality formula
# and forced baseline, so the saved file's first table tells the quality it was encoded at.
STD_LUMINANCE = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
    14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]


def scaled_table(quality):
    scale = 5000 // quality if quality < 50 else 200 - quality * 2
    return sorted(min(max((v * scale + 50) // 100, 1), 255) for v in STD_LUMINANCE)


def first_quant_table(data):
    """The values of the first DQT table (order does not matter for matching)."""
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker = data[pos + 1]
        length = (data[pos + 2] << 8) | data[pos + 3]
        if marker == 0xDB:
            precision = data[pos + 4] >> 4
            if precision:
                return None
            return sorted(data[pos + 5:pos + 5 + 64])
        if marker == 0xDA:
            return None
        pos += 2 + length
    return None


def encoded_quality(path):
    with open(path, "rb") as f:
        table = first_quant_table(f.read())
    if table is None:
        return None
    for quality in range(1, 101):
        if scaled_table(quality) == table:
            return quality
    return None


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def run_orbisk(orbisk, photo, out_dir, lossless):
    command = ["/usr/bin/time", "-v", orbisk, "--verify-photo", photo, out_dir] + (["lossless"] if lossless else [])
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        return {"error": done.stderr.strip().splitlines()[0] if done.stderr.strip() else "failed", "wall": wall}
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    result = json.loads(done.stdout)
    result["wall"] = wall
    result["peakKiB"] = int(peak.group(1)) if peak else 0
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("photos", nargs="*")
    args = parser.parse_args()
    orbisk = os.path.join(args.build, "bin", "orbisk")
    encoder = os.path.join(args.build, "lib", "orbisk", "Tools", "orbisk-encode")
    djpeg = shutil.which("djpeg")
    photos = args.photos or DEFAULT_PHOTOS
    if not photos:
        sys.exit("no photos: install mate-backgrounds or lomiri-wallpapers-16.04, or name photos")
    if not (os.access(orbisk, os.X_OK) and os.access(encoder, os.X_OK) and djpeg):
        sys.exit("build Orbisk first (scripts/build.sh) and install libjpeg-turbo-progs")

    header = (f"{'photo':<34} {'mode':<8} {'before':>9} {'after':>9} {'saved%':>7} {'q':>3} "
              f"{'wall s':>7} {'peak MiB':>8} {'budget MiB':>10} {'floor s':>7} {'ratio':>6}")
    print(header)
    totals = {"smart": [0, 0, 0.0], "lossless": [0, 0, 0.0]}
    floor_total = 0.0
    smart_with_floor = 0.0
    with tempfile.TemporaryDirectory(prefix="orbisk-bench-") as scratch:
        for photo in photos:
            name = os.path.basename(photo)
            for mode in ("smart", "lossless"):
                out_dir = tempfile.mkdtemp(dir=scratch)
                result = run_orbisk(orbisk, photo, out_dir, mode == "lossless")
                if "error" in result:
                    print(f"{name:<34} {mode:<8} failed: {result['error']}")
                    continue
                # Only a Smart result was encoded by the search; any other output keeps its own tables.
                searched = mode == "smart" and result["method"].startswith("Smart compression")
                quality = encoded_quality(result["output"]) if searched else None
                width, height, before = result["width"], result["height"], result["before"]
                budget = (width * height * 64 + 2 * before + 64 * 1024 * 1024) / (1024 * 1024)
                floor_text, ratio_text = "", ""
                if quality is not None:
                    floor = timed([djpeg, "-outfile", os.devnull, photo]) + timed(
                        [encoder, photo, os.path.join(out_dir, "floor.jpg"), str(quality)])
                    floor_total += floor
                    smart_with_floor += result["wall"]
                    floor_text, ratio_text = f"{floor:7.2f}", f"{result['wall'] / floor:6.2f}"
                print(f"{name:<34} {mode:<8} {before:>9} {result['after']:>9} {result['savedPercent']:>7.2f} "
                      f"{quality if quality else '-':>3} {result['wall']:>7.2f} {result['peakKiB'] / 1024:>8.1f} "
                      f"{budget:>10.1f} {floor_text:>7} {ratio_text:>6}")
                totals[mode][0] += before
                totals[mode][1] += result["after"]
                totals[mode][2] += result["wall"]
    for mode, (before, after, wall) in totals.items():
        saved = (before - after) / before * 100 if before else 0
        print(f"total {mode:<8} before {before} after {after} saved {saved:.2f}% wall {wall:.1f} s")
    if floor_total:
        print(f"smart time / floor = {smart_with_floor / floor_total:.2f} "
              f"(photos saved by Smart compression: {smart_with_floor:.1f} s against a floor of {floor_total:.1f} s)")


if __name__ == "__main__":
    main()
