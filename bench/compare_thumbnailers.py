#!/usr/bin/env python3
"""Times our load + resize + JPEG encode (quality 86) against vipsthumbnail and ImageMagick's
Catmull-Rom resize on the same deterministic 24 MP and 12 MP JPEGs, at 1920 and 600 pixels.

Usage: bench/compare_thumbnailers.py [BUILD_DIR] [RUNS]
BUILD_DIR defaults to build-bench (made by `make bench`). Prints the median wall time and peak
memory of each tool and the ratios ours/vips and ours/ImageMagick (below 1.0: we are faster).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
OURS = os.path.join(BUILD, "bench", "image_bench")
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else shutil.which("convert")
FIXTURES = ["24mp.jpg", "24mp_o6.jpg", "12mp.jpg", "12mp_o6.jpg"]
SIZES = [1920, 600]


def commands(src, size, out):
    return {
        "ours": [OURS, "--pipeline", src, str(size), out],
        "vips": ["vipsthumbnail", src, "--size", str(size), "-o", out + "[Q=86]"],
        "magick": [CONVERT, src, "-auto-orient", "-filter", "Catrom", "-resize",
                   f"{size}x{size}", "-quality", "86", out],
    }


def run_once(argv):
    """Wall seconds and peak resident memory (MiB) of one run."""
    timed = ["/usr/bin/time", "-f", "%M"] + argv
    start = time.perf_counter()
    proc = subprocess.run(timed, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit(f"failed: {' '.join(argv)}\n{proc.stderr}")
    peak_kib = int(proc.stderr.strip().splitlines()[-1])
    return wall, peak_kib / 1024.0


def main():
    for tool in (OURS, shutil.which("vipsthumbnail"), CONVERT, "/usr/bin/time"):
        if not tool or not os.path.exists(tool):
            raise SystemExit(f"missing tool: {tool} (run `make bench`, install libvips-tools, imagemagick, time)")
    work = tempfile.mkdtemp(prefix="korvane-bench-")
    try:
        subprocess.run([OURS, "--generate", work], check=True)
        print(f"{RUNS} runs each, median wall time; peak memory is the largest of the runs")
        print(f"{'size':>5} {'file':<12} {'ours ms':>8} {'vips ms':>8} {'IM ms':>8}"
              f" {'ours MB':>8} {'vips MB':>8} {'IM MB':>8}")
        totals = {}
        for size in SIZES:
            for name in FIXTURES:
                src = os.path.join(work, name)
                out = os.path.join(work, "out.jpg")
                row = {}
                for tool, argv in commands(src, size, out).items():
                    run_once(argv)  # warm the page cache
                    runs = [run_once(argv) for _ in range(RUNS)]
                    ms = statistics.median(r[0] for r in runs) * 1000
                    mb = max(r[1] for r in runs)
                    row[tool] = (ms, mb)
                    t = totals.setdefault((size, tool), [0.0, 0.0])
                    t[0] += ms
                    t[1] = max(t[1], mb)
                print(f"{size:>5} {name:<12} {row['ours'][0]:8.0f} {row['vips'][0]:8.0f}"
                      f" {row['magick'][0]:8.0f} {row['ours'][1]:8.0f} {row['vips'][1]:8.0f}"
                      f" {row['magick'][1]:8.0f}")
        print()
        for size in SIZES:
            ours, vips, im = (totals[(size, t)] for t in ("ours", "vips", "magick"))
            print(f"{size} px: ours/vips = {ours[0] / vips[0]:.2f}, ours/ImageMagick = "
                  f"{ours[0] / im[0]:.2f}; peak MB ours {ours[1]:.0f}, vips {vips[1]:.0f},"
                  f" ImageMagick {im[1]:.0f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
