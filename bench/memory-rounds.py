#!/usr/bin/env python3
"""What a run pays for memory, side by side with djpeg: paired rounds of quiltview-cli
(and, when given, an earlier build of it) against djpeg decoding the same files one
process each, on the speed table's set of photographs, a progressive copy of it and
its large baseline photograph. Each child's wall time, user and system time, minor
page faults and peak memory come from wait4(); the order of the runs turns round
every round. See bench/README.md, "Memory paid for once".

    bench/memory-rounds.py [--rounds N] [--cli PATH] [--before PATH] [--work DIR]
                           [--fill-cache DIR --fill-gib N [--fragmented-rounds N]]
"""

import argparse
import glob
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def frame_size(path):
    """Width and height from the first start-of-frame marker."""
    with open(path, "rb") as f:
        data = f.read(1 << 20)
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        marker = data[i + 1]
        if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7:
            i += 2
            continue
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    raise ValueError(f"{path}: no frame header")


def megapixels(files):
    return sum(w * h for w, h in map(frame_size, files)) / 1e6


def run(argv, env=None):
    """Runs a child; returns wall, user, sys seconds, minor faults, peak KiB."""
    start = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv[0]} failed ({child.returncode}): {err.strip()}")
    return dict(wall=wall, user=usage.ru_utime, sys=usage.ru_stime, faults=usage.ru_minflt, peak=usage.ru_maxrss)


def djpeg_each(files):
    """djpeg on every file, one process each, as the sum of their measures."""
    total = dict(wall=0.0, user=0.0, sys=0.0, faults=0, peak=0)
    for f in files:
        r = run(["djpeg", "-outfile", "/dev/null", f])
        for k in ("wall", "user", "sys", "faults"):
            total[k] += r[k]
        total["peak"] = max(total["peak"], r["peak"])
    return total


def cli_run(cli, jobs, files, out):
    env = dict(os.environ, QUILTVIEW_THUMBNAIL_CACHE_MB="0")
    for name in os.listdir(out):
        os.unlink(os.path.join(out, name))
    return run([cli, "--quiet", "--no-cache", "--jobs", str(jobs), "-o", os.path.join(out, "index.html")] + files, env)


def vmstat():
    values = {}
    with open("/proc/vmstat") as f:
        for line in f:
            k, v = line.split()
            values[k] = int(v)
    return values


def free_huge_blocks():
    """Free blocks of 2 MiB or more (order 9 and up) over all zones."""
    blocks = 0
    with open("/proc/buddyinfo") as f:
        for line in f:
            counts = [int(c) for c in line.split()[4:]]
            blocks += sum(c << (order - 9) for order, c in enumerate(counts) if order >= 9)
    return blocks


def fill_cache(folder, gib):
    """Fills the page cache: reads (writing first, once) `gib` files of 1 GiB."""
    os.makedirs(folder, exist_ok=True)
    chunk = b"\x01" * (1 << 20)
    for i in range(gib):
        path = os.path.join(folder, f"fill-{i}")
        if not os.path.exists(path) or os.path.getsize(path) != 1 << 30:
            with open(path + ".part", "wb") as f:
                for _ in range(1024):
                    f.write(chunk)
            os.rename(path + ".part", path)
    # Read into one small buffer: a child's peak (ru_maxrss) starts from what the script
    # holds when it forks.
    buffer = bytearray(1 << 20)
    for i in range(gib):
        with open(os.path.join(folder, f"fill-{i}"), "rb", buffering=0) as f:
            while f.readinto(buffer):
                pass


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--cli", default=os.path.join(here, "..", "build-bench", "src", "cli", "quiltview-cli"))
    p.add_argument("--before", help="an earlier quiltview-cli, measured in the same rounds")
    p.add_argument("--work", default=os.environ.get("QUILTVIEW_BENCH_DIR", "/tmp/quiltview-speed"))
    p.add_argument("--fill-cache", help="a folder for files that fill the page cache before every round")
    p.add_argument("--fill-gib", type=int, default=0, help="how many GiB to read into the page cache")
    p.add_argument("--fragmented-rounds", type=int, default=0,
                   help="after the rounds, this many more with the page cache filled (--fill-cache)")
    a = p.parse_args()
    if a.fill_cache and a.fill_gib <= 0:
        # All of memory but 5 GiB: the kernel keeps a little free, in small pieces.
        with open("/proc/meminfo") as f:
            total_kib = int(next(line for line in f if line.startswith("MemTotal:")).split()[1])
        a.fill_gib = max(1, total_kib // (1 << 20) - 5)

    photos = os.path.join(a.work, "photos-v1")
    sets = {
        "set": sorted(glob.glob(os.path.join(photos, "set-40", "*.jpg"))),
        # The photograph as stored; its EXIF-turned copies beside it are not this bench's.
        "large": sorted(glob.glob(os.path.join(photos, "large", "large-[0-9]*x[0-9]*.jpg"))),
    }
    if not sets["set"] or not sets["large"]:
        sys.exit(f"no photographs in {photos}: run quiltview-speed once (it makes them)")
    progressive = os.path.join(a.work, "progressive-40")
    os.makedirs(progressive, exist_ok=True)
    for f in sets["set"]:
        copy = os.path.join(progressive, os.path.basename(f))
        if not os.path.exists(copy):
            subprocess.run(["jpegtran", "-progressive", "-copy", "all", "-outfile", copy + ".part", f], check=True)
            os.rename(copy + ".part", copy)
    sets["progressive"] = sorted(glob.glob(os.path.join(progressive, "*.jpg")))
    mp = {name: megapixels(files) for name, files in sets.items()}

    clis = [("after", a.cli)] + ([("before", a.before)] if a.before else [])
    cases = []
    for name in ("set", "progressive", "large"):
        cases.append((name, "djpeg", lambda files=sets[name]: djpeg_each(files)))
        for label, cli in clis:
            for jobs in ((1, 2) if name != "large" else (1,)):
                cases.append((name, f"{label} {jobs}w",
                              lambda cli=cli, jobs=jobs, files=sets[name]: cli_run(cli, jobs, files, out)))

    out = tempfile.mkdtemp(prefix="qv-memory-rounds-")
    load = os.getloadavg()[0]
    plain = measure(cases, a.rounds, a.fill_cache if not a.fragmented_rounds else None, a.fill_gib)
    fragmented = None
    if a.fragmented_rounds:
        fragmented = measure(cases, a.fragmented_rounds, a.fill_cache, a.fill_gib)
    load_end = os.getloadavg()[0]
    os.rmdir(out) if not os.listdir(out) else None

    with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
        thp = f.read().strip()
    with open("/sys/kernel/mm/transparent_hugepage/defrag") as f:
        defrag = f.read().strip()
    print(f"Memory paid for once: load average {load:.2f} at the start and {load_end:.2f} at the end, "
          f"{os.cpu_count()} cores")
    print(f"transparent huge pages: enabled {thp}; defrag {defrag}")
    filled = a.fill_cache and not a.fragmented_rounds
    report(plain, cases, clis, mp, a.rounds, (a.fill_cache, a.fill_gib) if filled else None)
    if fragmented:
        print()
        report(fragmented, cases, clis, mp, a.fragmented_rounds, (a.fill_cache, a.fill_gib))


def measure(cases, rounds, fill_folder, fill_gib):
    """Runs every case once a round, the order turned round every round."""
    results = {(n, c): [] for n, c, _ in cases}
    before_vm = vmstat()
    huge_free = []
    for r in range(rounds):
        if fill_folder:
            fill_cache(fill_folder, fill_gib)
        huge_free.append(free_huge_blocks())
        order = cases if r % 2 == 0 else list(reversed(cases))
        for name, case, f in order:
            results[(name, case)].append(f())
        print(f"round {r + 1} of {rounds}{' (page cache filled)' if fill_folder else ''} done", file=sys.stderr)
    after_vm = vmstat()
    counts = {k: after_vm.get(k, 0) - before_vm.get(k, 0)
              for k in ("thp_fault_alloc", "thp_fault_fallback", "compact_stall", "compact_fail", "compact_success")}
    return dict(results=results, counts=counts, huge_free=huge_free)


def report(measured, cases, clis, mp, rounds, fill):
    results = measured["results"]
    if fill:
        free = measured["huge_free"]
        print(f"{rounds} rounds, the page cache filled with {fill[1]} GiB read from {fill[0]} before every round; "
              f"free 2 MiB blocks at the rounds' start: {min(free)} to {max(free)}")
    else:
        print(f"{rounds} rounds")
    for k, v in measured["counts"].items():
        print(f"  {k} during the rounds: {v}")
    print()
    print(f"{'':34}{'wall s':>8}{'user s':>8}{'sys s':>8}{'faults':>9}{'faults/MP':>10}{'peak MiB':>9}")
    for name, case, _ in cases:
        rs = results[(name, case)]
        med = {k: statistics.median(x[k] for x in rs) for k in ("wall", "user", "sys", "faults")}
        peak = max(x["peak"] for x in rs) / 1024
        print(f"  {name} ({mp[name]:.0f} MP), {case:14}{med['wall']:8.3f}{med['user']:8.3f}{med['sys']:8.3f}"
              f"{med['faults']:9.0f}{med['faults'] / mp[name]:10.1f}{peak:9.1f}")
    for rs in results.values():
        for x in rs:
            x["cpu"] = x["user"] + x["sys"]

    def ratio(num, den, key="wall"):
        rs = [n[key] / d[key] for n, d in zip(results[num], results[den]) if d[key] > 0]
        rs.sort()
        return statistics.median(rs), rs[len(rs) // 4], rs[(3 * len(rs)) // 4]

    print("\nRatios within each round (median, middle half)             wall                   cpu (user+sys)")
    rows = []
    for label, _ in clis:
        rows += [(f"set, {label} 1 worker / djpeg each", ("set", f"{label} 1w"), ("set", "djpeg"), "<= 0.80"),
                 (f"progressive, {label} 1 worker / djpeg", ("progressive", f"{label} 1w"),
                  ("progressive", "djpeg"), ""),
                 (f"large baseline, {label} / djpeg", ("large", f"{label} 1w"), ("large", "djpeg"), "<= 1.10"),
                 (f"set, {label} 2 workers / 1", ("set", f"{label} 2w"), ("set", f"{label} 1w"), "<= 0.56")]
    for text, num, den, target in rows:
        m, lo, hi = ratio(num, den)
        cm, clo, chi = ratio(num, den, "cpu")
        print(f"  {text:44}{m:6.3f} ({lo:.3f}-{hi:.3f})   {cm:6.3f} ({clo:.3f}-{chi:.3f})   {target}")

    if len(clis) > 1:
        print("\nPeak memory, after / before within each round (median, middle half; worst peaks)")
        for name, case, _ in cases:
            if not case.startswith("after "):
                continue
            other = ("before " + case[len("after "):])
            m, lo, hi = ratio((name, case), (name, other), "peak")
            worst = max(x["peak"] for x in results[(name, case)]) / max(x["peak"] for x in results[(name, other)])
            what = f"{name}, {case[len('after '):]}"
            print(f"  {what:44}{m:6.3f} ({lo:.3f}-{hi:.3f})   worst {worst:.3f}   <= 1.10")

if __name__ == "__main__":
    main()
