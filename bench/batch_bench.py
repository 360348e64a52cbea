#!/usr/bin/python3
"""The whole-folder split, timed against its alternatives in one sitting: every variant splits the
same folder of photographs in each round, one after another (the order turned each round), with
the folder's layers removed and the disk synced between runs. Prints photographs per second and
the peak memory of the whole process tree (the sum of the resident sizes of every process the
run started, sampled every 10 ms), the median over the rounds, and each round's figures.

Variants:
  window         batch_bench FOLDER: the file list's "Split all" (the same batch and calls)
  command line   interlayer-layers split PHOTO... (a single process)
  (a) one at a time   batch_bench --one-at-a-time: 分解圖檔 for each photograph in turn
  (b) GNU parallel    parallel interlayer-layers split ::: PHOTO... (one process a photograph,
                      as many at once as there are cores)
  (c) peers      bench/peers/*: ImageMagick, Pillow and libvips scripts, run by GNU parallel one
                 photograph a job on every core (the most they can get out of this machine);
                 each that is not installed is left out with a line saying so.

Usage: batch_bench.py BUILD_FOLDER PHOTO_FOLDER [--rounds N] [--no-peers] [--only NAME]
                      [--shape PxT]...
Make the photographs with bench/make-batch-photos.sh. The layers our split writes are synced
to the disk before each set is committed; the peers write without syncing (their dirty pages are
synced after the run, outside its time).
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.sysconf("SC_PAGE_SIZE")


def tree_rss(root):
    """The summed resident size of root and all its descendants, in bytes."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, ValueError):
            continue
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/statm") as f:
                total += int(f.read().split()[1]) * PAGE
        except (OSError, ValueError, IndexError):
            pass
    return total


def run(command, cwd):
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = 0
    while process.poll() is None:
        peak = max(peak, tree_rss(process.pid))
        time.sleep(0.01)
    seconds = time.monotonic() - start
    errors = process.stderr.read().decode(errors="replace")
    return seconds, peak, process.returncode, errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("photos")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-peers", action="store_true")
    parser.add_argument("--only", action="append")
    parser.add_argument("--shape", action="append", default=[],
                        help="also the window's split at this shape, PHOTOGRAPHSxTHREADS")
    options = parser.parse_args()

    folder = os.path.abspath(options.photos)
    photos = sorted(glob.glob(os.path.join(folder, "*.jpg")))
    count = len(photos)
    build = os.path.abspath(options.build)
    layers_program = os.path.join(build, "src/cli/interlayer-layers")
    batch_bench = os.path.join(build, "bench/batch_bench")
    out = os.path.join(folder, "bmp")
    parallel = shutil.which("parallel")
    variants = [
        ("window", [batch_bench, folder]),
        ("command line", [layers_program, "split", "--quiet"] + photos),
        ("(a) one at a time", [batch_bench, folder, "--one-at-a-time"]),
    ]
    variants += [(f"window {shape}", [batch_bench, folder, "--shape", shape]) for shape in options.shape]
    if parallel:
        variants.append(("(b) GNU parallel", [parallel, "--will-cite", layers_program, "split", "--quiet", ":::"] + photos))
    else:
        print("(b) left out: GNU parallel is not installed")
    if not options.no_peers:
        peers = [("(c) ImageMagick", "/usr/bin/convert", [os.path.join(HERE, "peers/imagemagick-split.sh")]),
                 ("(c) Pillow", "/usr/lib/python3/dist-packages/PIL", [os.path.join(HERE, "peers/pillow-split.py")]),
                 ("(c) libvips", "/usr/bin/vips", [os.path.join(HERE, "peers/vips-split.sh")])]
        for name, needs, script in peers:
            if not parallel:
                print(f"{name} left out: GNU parallel runs it")
            elif not os.path.exists(needs):
                print(f"{name} left out: {needs} is not installed")
            else:
                variants.append((name, [parallel, "--will-cite"] + script + ["{}", out, ":::"] + photos))
    if options.only:
        variants = [v for v in variants if any(o in v[0] for o in options.only)]

    print(f"{count} photographs in {folder}, {os.cpu_count()} cores, {options.rounds} rounds")
    results = {name: [] for name, _ in variants}
    for r in range(options.rounds):
        turned = variants[r % len(variants):] + variants[:r % len(variants)]
        for name, command in turned:
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            subprocess.run(["sync"])
            seconds, peak, code, errors = run(command, folder)
            made = len([f for f in os.listdir(out) if not f.startswith(".")])
            subprocess.run(["sync"])
            if code != 0 or made != 10 * count:
                print(f"  {name}: status {code}, {made} layer files of {10 * count}: {errors[:500]}")
            results[name].append((count / seconds, peak / 2**20))
            print(f"  round {r + 1} {name:20} {count / seconds:7.2f} photographs/s  {peak / 2**20:8.0f} MB peak", flush=True)
    shutil.rmtree(out, ignore_errors=True)

    print(f"\n{'variant':22} {'photographs/s':>14} {'peak MB':>9}   (median of {options.rounds}; each round)")
    for name, _ in variants:
        rates = [r for r, _ in results[name]]
        peaks = [p for _, p in results[name]]
        each = ", ".join(f"{r:.2f}" for r in rates)
        print(f"{name:22} {statistics.median(rates):14.2f} {statistics.median(peaks):9.0f}   ({each})")


if __name__ == "__main__":
    sys.exit(main())
