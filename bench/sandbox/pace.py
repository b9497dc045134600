#!/usr/bin/env python3
"""Drives halcy-sandbox at a fixed rate of input lines and reports, per
window, the lines it took in, the bot's replies it printed, and its RSS and
CPU. The sandbox keeps pace when it takes every line as it comes.

    python3 bench/sandbox/pace.py --sandbox build/cmd/halcy-sandbox/halcy-sandbox \
        --rate 20 --minutes 5 --window 30
"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time


def proc_stats(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) / 1024
    return cpu, rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sandbox", required=True)
    parser.add_argument("--rate", type=float, default=20)
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--window", type=float, default=30)
    args = parser.parse_args()

    state = tempfile.mkdtemp(prefix="halcy-pace.")
    os.chmod(state, 0o755)  # the database server may run as another user
    sandbox = subprocess.Popen(
        [args.sandbox, "--json", "--pace", "0", "--fresh", "--state", state],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    replies = [0]

    def read():
        for line in sandbox.stdout:
            if '"action":"message"' in line and '"content":"n-' in line:
                replies[0] += 1

    threading.Thread(target=read, daemon=True).start()
    time.sleep(8)  # the sandbox starts its database and the bot
    print(f"rate {args.rate}/s for {args.minutes} min; window {args.window} s")
    print("window  lines/s  replies/s  sandbox CPU %  RSS MB")
    start = time.monotonic()
    end = start + args.minutes * 60
    sent = 0
    window_start, window_sent, window_replies = start, 0, 0
    cpu0, _ = proc_stats(sandbox.pid)
    index = 0
    while time.monotonic() < end:
        due = start + sent / args.rate
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        # write() blocks when the sandbox does not read: its pace shows here.
        sandbox.stdin.write(f"Hy.say n-{sent}\n")
        sandbox.stdin.flush()
        sent += 1
        now = time.monotonic()
        if now - window_start >= args.window:
            cpu, rss = proc_stats(sandbox.pid)
            span = now - window_start
            index += 1
            print(f"{index:6d}  {(sent - window_sent) / span:7.1f}  {(replies[0] - window_replies) / span:9.1f}"
                  f"  {100 * (cpu - cpu0) / span:13.1f}  {rss:6.1f}", flush=True)
            window_start, window_sent, window_replies, cpu0 = now, sent, replies[0], cpu
    sandbox.stdin.close()
    sandbox.wait(timeout=120)


if __name__ == "__main__":
    sys.exit(main())
