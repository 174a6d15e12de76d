#!/usr/bin/env python3
"""Damaged copies of small corpus files through diag: none may kill diag, run past its limit or
make diag itself large, whatever it does to the OCCT worker.

    scripts/mutation-run.py build/diag /tmp/mutations [--copies 80] [--jobs 4] [--seed 1]

Each copy gets one kind of damage: flipped bytes, a STEP entity referring to itself, a number
made huge, parentheses nested 100,000 deep, a cut or a repeated stretch. FCStd documents are
damaged inside their BREP entries, so the damage reaches OCCT rather than the zip reader. Runs
use QUORLIN_WORKER_MEMORY (default 4096 MiB here) so that parallel runs fit in the machine.
Prints one line per outcome class and a summary; copies whose run broke a rule are kept in the
output folder, with their diag output, to be replayed.
"""
import argparse
import collections
import io
import os
import random
import re
import signal
import subprocess
import sys
import time
import zipfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
SMALL = 400_000  # bytes: small files keep a run short
FORMATS = {"step": (".step", ".stp", ".p21"), "iges": (".igs", ".iges"),
           "brep": (".brep", ".brp"), "fcstd": (".fcstd",)}
DAMAGES = ["flip", "self_reference", "huge_number", "deep_nesting", "cut", "repeat"]


def corpus_files(corpus):
    files = []
    for folder, extensions in FORMATS.items():
        for base, _, names in os.walk(os.path.join(corpus, folder)):
            for name in sorted(names):
                path = os.path.join(base, name)
                if name.lower().endswith(extensions) and 0 < os.path.getsize(path) <= SMALL:
                    files.append(path)
    return sorted(files)


def flip(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        data[rng.randrange(len(data))] = rng.randrange(256)
    return bytes(data)


def self_reference(data, rng):
    entities = list(re.finditer(rb"#(\d+)\s*=\s*[A-Z_0-9]+\s*\(([^;]*?)#\d+", data))
    if not entities:
        return flip(data, rng)
    found = rng.choice(entities)
    start, end = found.span()
    reference = data[start:end].rfind(b"#")
    return data[:start + reference] + b"#" + found.group(1) + data[end:]


def huge_number(data, rng):
    numbers = list(re.finditer(rb"(?<![\w.#])\d+(?![\w.])", data))
    if not numbers:
        return flip(data, rng)
    found = rng.choice(numbers)
    value = rng.choice([b"2147483647", b"4294967295", b"99999999999", b"1000000000"])
    return data[:found.start()] + value + data[found.end():]


def deep_nesting(data, rng):
    at = rng.randrange(len(data))
    depth = 100_000
    return data[:at] + b"(" * depth + b"0" + b")" * depth + data[at:]


def cut(data, rng):
    return data[:rng.randrange(1, len(data))]


def repeat(data, rng):
    start = rng.randrange(len(data))
    end = min(len(data), start + rng.randint(1, 4096))
    return data[:end] + data[start:end] * rng.randint(1, 50) + data[end:]


def damage(data, kind, rng):
    return globals()[kind](data, rng)


def damaged_fcstd(data, kind, rng):
    """The same damage, done to one BREP entry of the document."""
    try:
        source = zipfile.ZipFile(io.BytesIO(data))
    except zipfile.BadZipFile:
        return damage(data, kind, rng)
    entries = [info for info in source.infolist() if info.filename.lower().endswith(".brp")
               and info.file_size > 0]
    if not entries:
        return damage(data, kind, rng)
    victim = rng.choice(entries).filename
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            content = source.read(info.filename)
            if info.filename == victim:
                content = damage(content, kind, rng)
            target.writestr(info, content)
    return out.getvalue()


def peak_rss_kib(pid):
    """VmHWM of one live process, in KiB, or 0 once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listing:
            return [int(child) for child in listing.read().split()]
    except OSError:
        return []


def run_diag(diag, path, limit, environment):
    started = time.monotonic()
    process = subprocess.Popen([diag, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=environment)
    diag_peak = 0
    worker_peak = 0
    timed_out = False
    # Output is small; the pipes are read once the process has ended.
    while process.poll() is None:
        diag_peak = max(diag_peak, peak_rss_kib(process.pid))
        for child in children(process.pid):
            worker_peak = max(worker_peak, peak_rss_kib(child))
        if time.monotonic() - started > limit:
            timed_out = True
            process.kill()
            break
        time.sleep(0.02)
    out, err = process.communicate()
    return {"code": process.returncode, "out": out, "err": err, "timed_out": timed_out,
            "seconds": time.monotonic() - started, "diag_peak": diag_peak,
            "worker_peak": worker_peak}


def outcome_class(run, path):
    if run["timed_out"]:
        return "over the time limit"
    if run["code"] < 0:
        return f"diag killed by {signal.Signals(-run['code']).name}"
    if run["code"] != 1:
        return f"loaded (exit {run['code']})"
    line = run["err"].decode("utf-8", "replace").rstrip("\n")
    message = line[len(path) + 2:] if line.startswith(path + ": ") else line
    message = re.sub(r"\d+", "N", message)
    return "refused: " + message[:110]


def broken_rules(run, path, diag_limit_kib):
    rules = []
    if run["timed_out"]:
        rules.append("ran past the limit")
    elif run["code"] < 0:
        rules.append("diag was killed by a signal")
    if run["code"] == 1:
        lines = run["err"].decode("utf-8", "replace").splitlines()
        if run["out"]:
            rules.append("a failed load printed a report")
        if len(lines) != 1 or not lines[0].startswith(path + ": "):
            rules.append("a failed load did not end with exactly one line")
    if run["diag_peak"] > diag_limit_kib:
        rules.append("diag itself grew large")
    return rules


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("diag")
    parser.add_argument("output")
    parser.add_argument("--corpus", default=os.path.join(HERE, "..", "..", "shared", "corpus"))
    parser.add_argument("--copies", type=int, default=80, help="damaged copies per format")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--limit", type=float, default=300, help="seconds per run")
    parser.add_argument("--worker-memory", default="4096", help="MiB, QUORLIN_WORKER_MEMORY")
    parser.add_argument("--diag-peak", type=int, default=512, help="MiB diag itself may reach")
    arguments = parser.parse_args()

    diag = os.path.abspath(arguments.diag)
    os.makedirs(arguments.output, exist_ok=True)
    rng = random.Random(arguments.seed)
    files = corpus_files(arguments.corpus)
    by_format = collections.defaultdict(list)
    for path in files:
        for folder, extensions in FORMATS.items():
            if path.lower().endswith(extensions):
                by_format[folder].append(path)

    copies = []
    for folder, paths in sorted(by_format.items()):
        for index in range(arguments.copies):
            source = rng.choice(paths)
            kind = DAMAGES[index % len(DAMAGES)]
            with open(source, "rb") as original:
                data = original.read()
            data = damaged_fcstd(data, kind, rng) if folder == "fcstd" else damage(data, kind, rng)
            name = f"{folder}-{index:03d}-{kind}{os.path.splitext(source)[1]}"
            target = os.path.join(arguments.output, name)
            with open(target, "wb") as copy:
                copy.write(data)
            copies.append((target, source, kind))

    environment = {key: value for key, value in os.environ.items()
                   if not key.startswith("QUORLIN_")}
    environment.update({"QUORLIN_LOG": "off", "QUORLIN_LOG_STYLE": "never",
                        "QUORLIN_WORKER_MEMORY": arguments.worker_memory})

    def one(entry):
        target, source, kind = entry
        return entry, run_diag(diag, target, arguments.limit, environment)

    classes = collections.Counter()
    broken = []
    diag_peak = 0
    worker_peak = 0
    slowest = 0.0
    with ThreadPoolExecutor(max_workers=arguments.jobs) as pool:
        for (target, source, kind), run in pool.map(one, copies):
            classes[outcome_class(run, target)] += 1
            diag_peak = max(diag_peak, run["diag_peak"])
            worker_peak = max(worker_peak, run["worker_peak"])
            slowest = max(slowest, run["seconds"])
            rules = broken_rules(run, target, arguments.diag_peak * 1024)
            if rules:
                broken.append((target, source, kind, rules))
                with open(target + ".out", "wb") as out:
                    out.write(run["out"])
                with open(target + ".err", "wb") as err:
                    err.write(run["err"])
            else:
                os.remove(target)

    print(f"{len(copies)} damaged copies of {len(files)} small corpus files "
          f"({', '.join(f'{len(v)} {k}' for k, v in sorted(by_format.items()))})")
    for name, count in sorted(classes.items(), key=lambda item: (-item[1], item[0])):
        print(f"{count:6d}  {name}")
    print(f"peak RSS of diag itself: {diag_peak / 1024:.1f} MiB; of a worker: "
          f"{worker_peak / 1024:.1f} MiB; slowest run {slowest:.1f} s")
    print(f"runs that broke a rule: {len(broken)}")
    for target, source, kind, rules in broken:
        print(f"  {target} ({kind} of {source}): {'; '.join(rules)}")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
