#!/usr/bin/env python3
"""Smart and Lossless compression of real photos, against the time no quality search can beat.

For every photo of the Debian wallpaper packages (or the photos given on the command line) this runs
`orbisk --verify-photo PHOTO OUT [lossless]` and prints bytes before and after, saved percent, the
chosen quality, wall and processor time, peak memory (the largest process: orbisk or one of its
tools) beside the batch's memory estimate for the photo, and, for photos saved by Smart compression,
the floor of a Smart run (one djpeg of the original plus one orbisk-encode at the chosen quality,
run with the huge-page malloc setting that orbisk gives its tools) and Smart time / floor. The
totals give Smart time / floor over the set.

Every photo saved by Smart compression is then compared with what libjpeg-turbo's encoder makes at
the same quality with orbisk-encode's settings (bench/encoder_comparison): saved percent, and the
whole picture's luminance SSIM and colour RMSE against the original (the quality search's own
measure: 8 x 8 windows, RMSE 0...1) of each, per photo and over the set.

Then the same photos, copied into one folder, go through `orbisk --batch` (Smart, exported into a
scratch folder) and through `jpegoptim --max=85` (a lossy peer without any quality check, for scale),
and both are reported in photos per minute.

A Smart run that searched, and its floor, are each measured --repeat times (3 unless told) and the
median is reported: a run of a few tenths of a second moves by as much again with the machine's
jitter, and its ratio with it.

With --one-processor the Smart runs and their floors are repeated under `taskset -c 0`, so that
the case of a machine with a single processor (no probe can run beside another) is visible.

Other work on the machine skews wall times: the load average is printed before and after, and the
processor time of every run is printed beside its wall time.

    python3 bench/compress_photos.py [--build build] [--one-processor] [--skip-batch] [--repeat N] [PHOTO ...]

From a clean checkout on Debian 12:

    scripts/setup-debian.sh             # as root: compilers, libraries, the wallpapers, djpeg, time, jpegoptim
    scripts/build.sh -DORBISK_BUILD_TESTS=OFF
    python3 bench/compress_photos.py --one-processor

It reads build/bin/orbisk, build/lib/orbisk/Tools/orbisk-encode and build/bench/encoder_comparison
(built with the benchmarks; another build folder with --build), djpeg (libjpeg-turbo-progs) for the floor, /usr/bin/time (time) for processor time and
peak memory, and, when installed, jpegoptim and taskset. Run it on an otherwise idle machine: wall
times and the ratios built from them are only comparable between runs under the same load.
"""

import argparse
import glob
import json
import os
import statistics
import re
import shutil
import subprocess
import sys
import tempfile
import time

DEFAULT_PHOTOS = sorted(glob.glob("/usr/share/backgrounds/mate/nature/*.jpg")) + sorted(
    glob.glob("/usr/share/backgrounds/*.jpg"))

# The batch's per-photo memory estimate: pixels x 64 bytes + twice the file + 64 MiB.
ESTIMATE_BYTES_PER_PIXEL = 64
ESTIMATE_OVERHEAD = 64 * 1024 * 1024


def first_quant_table(data):
    """The values of the first DQT table, in file order."""
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker = data[pos + 1]
        length = (data[pos + 2] << 8) | data[pos + 3]
        if marker == 0xDB:
            precision = data[pos + 4] >> 4
            if precision:
                return None
            return tuple(data[pos + 5:pos + 5 + 64])
        if marker == 0xDA:
            return None
        pos += 2 + length
    return None


def quality_tables(encoder, scratch):
    """The first quantisation table the encoder writes at each quality 1...100, mapped to that
    quality: a saved file's first table then tells the quality the search chose."""
    pixels = os.path.join(scratch, "probe.raw")
    with open(pixels, "wb") as f:
        f.write(bytes(range(0, 256, 4)) * 3)
    tables = {}
    for quality in range(1, 101):
        out = os.path.join(scratch, "probe.jpg")
        subprocess.run([encoder, pixels, out, str(quality), "--rgb", "8", "8"], check=True)
        with open(out, "rb") as f:
            tables.setdefault(first_quant_table(f.read()), quality)
    return tables


def encoded_quality(path, tables):
    with open(path, "rb") as f:
        return tables.get(first_quant_table(f.read()))


def load():
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def measured(command, prefix, env=None):
    """Runs `command` under /usr/bin/time (in `env`, or this process's environment); wall seconds,
    processor seconds (children included), peak resident KiB of the largest process, the completed
    process."""
    timed = prefix + ["/usr/bin/time", "-f", "%U %S %M"] + command
    start = time.perf_counter()
    done = subprocess.run(timed, capture_output=True, text=True, env=env)
    wall = time.perf_counter() - start
    last = done.stderr.strip().splitlines()[-1] if done.stderr.strip() else ""
    match = re.fullmatch(r"([\d.]+) ([\d.]+) (\d+)", last)
    cpu = float(match.group(1)) + float(match.group(2)) if match else 0.0
    peak = int(match.group(3)) if match else 0
    return wall, cpu, peak, done


def run_orbisk(orbisk, photo, out_dir, lossless, prefix):
    command = [orbisk, "--verify-photo", photo, out_dir] + (["lossless"] if lossless else [])
    wall, cpu, peak, done = measured(command, prefix)
    if done.returncode != 0:
        lines = [line for line in done.stderr.strip().splitlines() if not re.fullmatch(r"[\d.]+ [\d.]+ \d+", line)]
        return {"error": lines[0] if lines else "failed", "wall": wall}
    result = json.loads(done.stdout)
    result.update(wall=wall, cpu=cpu, peakKiB=peak)
    return result


def tool_environment():
    """This process's environment as orbisk hands it to its tools: glibc's malloc asked for
    transparent huge pages (GLIBC_TUNABLES glibc.malloc.hugetlb=1) unless the tunables already
    choose. Without it the floor's encode would be slower than any encode of a Smart run."""
    env = dict(os.environ)
    tunables = env.get("GLIBC_TUNABLES", "")
    if "glibc.malloc.hugetlb" not in tunables:
        env["GLIBC_TUNABLES"] = (tunables + ":" if tunables else "") + "glibc.malloc.hugetlb=1"
    return env


def floor_of(djpeg, encoder, photo, quality, scratch, prefix):
    """Wall and processor seconds of one decode plus one encode at `quality`, the encode run as
    orbisk runs its tools."""
    decode = measured([djpeg, "-outfile", os.devnull, photo], prefix)
    encode = measured([encoder, photo, os.path.join(scratch, "floor.jpg"), str(quality)], prefix,
                      tool_environment())
    return decode[0] + encode[0], decode[1] + encode[1]


def smart_and_lossless(args, tools, photos, scratch, prefix, modes, searched_results=None):
    """Prints one line per photo and mode and the totals; appends each Smart result that the search
    encoded to `searched_results` as (name, photo, saved file, quality, bytes before, bytes after)."""
    orbisk, encoder, djpeg, tables = tools
    header = (f"{'photo':<38} {'mode':<8} {'before':>9} {'after':>9} {'saved%':>7} {'q':>3} "
              f"{'wall s':>7} {'cpu s':>6} {'peak MiB':>8} {'est. MiB':>8} {'floor s':>7} {'ratio':>6}")
    print(header)
    totals = {mode: [0, 0, 0.0] for mode in modes}
    floor_total, smart_with_floor, ratios = 0.0, 0.0, []
    floor_cpu_total, smart_cpu_with_floor = 0.0, 0.0
    peaks_over = 0
    for photo in photos:
        name = os.path.basename(photo)
        for mode in modes:
            out_dir = tempfile.mkdtemp(dir=scratch)
            result = run_orbisk(orbisk, photo, out_dir, mode == "lossless", prefix)
            if "error" in result:
                print(f"{name:<38} {mode:<8} failed: {result['error']}")
                continue
            # Only a Smart result was encoded by the search; any other output keeps its own tables.
            searched = mode == "smart" and result["method"].startswith("Smart compression")
            quality = encoded_quality(result["output"], tables) if searched else None
            width, height, before = result["width"], result["height"], result["before"]
            estimate = (width * height * ESTIMATE_BYTES_PER_PIXEL + 2 * before + ESTIMATE_OVERHEAD) / (1024 * 1024)
            peak = result["peakKiB"] / 1024
            floor_text, ratio_text = "", ""
            if quality is not None:
                walls, cpus = [result["wall"]], [result["cpu"]]
                for _ in range(args.repeat - 1):
                    again = run_orbisk(orbisk, photo, tempfile.mkdtemp(dir=scratch), False, prefix)
                    if "error" in again or again["after"] != result["after"]:
                        sys.exit(f"{name}: a repeated Smart run saved another result: {again}")
                    walls.append(again["wall"])
                    cpus.append(again["cpu"])
                    peak = max(peak, again["peakKiB"] / 1024)
                result["wall"], result["cpu"] = statistics.median(walls), statistics.median(cpus)
                floors = [floor_of(djpeg, encoder, photo, quality, out_dir, prefix) for _ in range(args.repeat)]
                floor = statistics.median(wall for wall, _ in floors)
                floor_cpu = statistics.median(cpu for _, cpu in floors)
                floor_total += floor
                smart_with_floor += result["wall"]
                floor_cpu_total += floor_cpu
                smart_cpu_with_floor += result["cpu"]
                ratios.append((result["wall"] / floor, name))
                floor_text, ratio_text = f"{floor:7.2f}", f"{result['wall'] / floor:6.2f}"
            if quality is not None and searched_results is not None:
                searched_results.append((name, photo, result["output"], quality, before, result["after"]))
            peaks_over += peak > estimate
            print(f"{name[:38]:<38} {mode:<8} {before:>9} {result['after']:>9} {result['savedPercent']:>7.2f} "
                  f"{quality if quality else '-':>3} {result['wall']:>7.2f} {result['cpu']:>6.2f} {peak:>8.1f} "
                  f"{estimate:>8.1f} {floor_text:>7} {ratio_text:>6}")
            totals[mode][0] += before
            totals[mode][1] += result["after"]
            totals[mode][2] += result["wall"]
    for mode, (before, after, wall) in totals.items():
        saved = (before - after) / before * 100 if before else 0
        print(f"total {mode:<8} before {before} after {after} saved {saved:.2f}% wall {wall:.1f} s")
    print(f"peak memory above the batch estimate: {peaks_over} run(s)")
    if floor_total:
        worst = max(ratios)
        print(f"smart time / floor = {smart_with_floor / floor_total:.2f} over the set, worst {worst[0]:.2f} "
              f"({worst[1]}); photos saved by Smart compression: {smart_with_floor:.1f} s against a floor of "
              f"{floor_total:.1f} s")
        print(f"processor time / floor processor time = {smart_cpu_with_floor / floor_cpu_total:.2f} "
              f"(the work done, whatever else runs on the machine)")


def encoder_comparison(comparison, searched_results):
    """The Smart results beside libjpeg-turbo's encoding at the same quality."""
    print(f"{'photo':<38} {'q':>3} {'saved%':>7} {'ssim':>7} {'rmse':>7}   "
          f"{'turbo saved%':>12} {'ssim':>7} {'rmse':>7}   {'bytes jpegli/turbo':>18}")
    before_total, after_total, turbo_total = 0, 0, 0
    ssims, rmses, turbo_ssims, turbo_rmses, qualities = [], [], [], [], []
    for name, photo, output, quality, before, after in searched_results:
        done = subprocess.run([comparison, photo, output, str(quality)], capture_output=True, text=True)
        if done.returncode != 0:
            print(f"{name[:38]:<38} comparison failed: {done.stderr.strip()}")
            continue
        figures = json.loads(done.stdout)
        turbo = figures["turboBytes"]
        saved = (before - after) / before * 100
        turbo_saved = (before - turbo) / before * 100
        print(f"{name[:38]:<38} {quality:>3} {saved:>7.2f} {figures['ssim']:>7.4f} {figures['rmse']:>7.4f}   "
              f"{turbo_saved:>12.2f} {figures['turboSsim']:>7.4f} {figures['turboRmse']:>7.4f}   "
              f"{after / turbo:>18.3f}")
        before_total += before
        after_total += after
        turbo_total += turbo
        qualities.append(quality)
        ssims.append(figures["ssim"])
        rmses.append(figures["rmse"])
        turbo_ssims.append(figures["turboSsim"])
        turbo_rmses.append(figures["turboRmse"])
    if not before_total:
        print("no photo was saved by Smart compression")
        return
    print(f"total {len(ssims)} photos: jpegli saved {(before_total - after_total) / before_total * 100:.2f}% "
          f"({after_total} bytes), libjpeg-turbo at the same qualities {(before_total - turbo_total) / before_total * 100:.2f}% "
          f"({turbo_total} bytes): jpegli writes {(1 - after_total / turbo_total) * 100:.1f}% fewer bytes")
    print(f"quality chosen: median {statistics.median(qualities)}, {qualities.count(72)} of {len(qualities)} at the "
          f"lowest (72); mean ssim {statistics.mean(ssims):.4f} (min {min(ssims):.4f}) against libjpeg-turbo's "
          f"{statistics.mean(turbo_ssims):.4f} (min {min(turbo_ssims):.4f}); mean rmse {statistics.mean(rmses):.4f} "
          f"against {statistics.mean(turbo_rmses):.4f}")


def batch_rates(args, orbisk, photos, scratch):
    folder = os.path.join(scratch, "batch-photos")
    os.makedirs(folder)
    for index, photo in enumerate(photos):
        shutil.copy2(photo, os.path.join(folder, f"{index:03d} {os.path.basename(photo)}"))
    count = len(photos)

    out = os.path.join(scratch, "batch-out")
    os.makedirs(out)
    wall, cpu, peak, done = measured([orbisk, "--batch", "--output", "folder", "--export-folder", out, folder], [])
    lines = [json.loads(line) for line in done.stdout.splitlines() if line.strip().startswith("{")]
    summary = lines[-1] if lines else {}
    print(f"orbisk --batch (Smart)     {count} photos  {wall:7.2f} s wall  {cpu:7.2f} s cpu  "
          f"{count / wall * 60:6.1f} photos/min  peak {peak / 1024:.1f} MiB  failed {summary.get('failed', '?')}  "
          f"exit {done.returncode}")

    jpegoptim = shutil.which("jpegoptim")
    if not jpegoptim:
        print("jpegoptim --max=85         not installed (apt-get install jpegoptim)")
        return
    out = os.path.join(scratch, "jpegoptim-out")
    os.makedirs(out)
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    wall, cpu, peak, done = measured([jpegoptim, "--quiet", "--max=85", f"--dest={out}"] + files, [])
    print(f"jpegoptim --max=85         {count} photos  {wall:7.2f} s wall  {cpu:7.2f} s cpu  "
          f"{count / wall * 60:6.1f} photos/min  (no quality check)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"),
                        help="the build folder holding bin/orbisk and lib/orbisk/Tools (default: build)")
    parser.add_argument("--one-processor", action="store_true",
                        help="also run Smart compression and its floor under taskset -c 0")
    parser.add_argument("--repeat", type=int, default=3,
                        help="runs of each searched Smart photo and of its floor; their medians are reported")
    parser.add_argument("--skip-batch", action="store_true", help="leave out the --batch and jpegoptim runs")
    parser.add_argument("photos", nargs="*", help="JPEG or HEIC photos (default: the Debian wallpapers)")
    args = parser.parse_args()
    orbisk = os.path.join(args.build, "bin", "orbisk")
    encoder = os.path.join(args.build, "lib", "orbisk", "Tools", "orbisk-encode")
    comparison = os.path.join(args.build, "bench", "encoder_comparison")
    djpeg = shutil.which("djpeg")
    photos = args.photos or DEFAULT_PHOTOS
    if not photos:
        sys.exit("no photos: install mate-backgrounds or lomiri-wallpapers-16.04, or name photos")
    if not (os.access(orbisk, os.X_OK) and os.access(encoder, os.X_OK) and djpeg):
        sys.exit("build Orbisk first (scripts/build.sh) and install libjpeg-turbo-progs")
    if not os.access(comparison, os.X_OK):
        sys.exit("build the benchmarks first (scripts/build.sh -DORBISK_BUILD_BENCHMARKS=ON)")
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("install time: /usr/bin/time measures processor time and peak memory")
    if args.one_processor and not shutil.which("taskset"):
        sys.exit("--one-processor needs taskset (util-linux)")

    print(f"processors {len(os.sched_getaffinity(0))}  load before {load()}")
    with tempfile.TemporaryDirectory(prefix="orbisk-bench-") as scratch:
        # Orbisk's work folders go to a folder of this run's own.
        os.environ["TMPDIR"] = tempfile.mkdtemp(dir=scratch)
        tools = (orbisk, encoder, djpeg, quality_tables(encoder, scratch))
        searched_results = []
        smart_and_lossless(args, tools, photos, scratch, [], ("smart", "lossless"), searched_results)
        print("\nSmart results (jpegli) beside libjpeg-turbo at the same quality, whole pictures against the originals:")
        encoder_comparison(comparison, searched_results)
        if not args.skip_batch:
            print()
            batch_rates(args, orbisk, photos, scratch)
        if args.one_processor:
            print("\none processor (taskset -c 0):")
            smart_and_lossless(args, tools, photos, scratch, ["taskset", "-c", "0"], ("smart",))
    print(f"load after {load()}")


if __name__ == "__main__":
    main()
