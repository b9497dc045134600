#!/usr/bin/env python3
"""Drives halcy-sandbox at a fixed rate of input lines and reports, per
window, the lines it took in, the bot's replies it printed, how many lines
are still without a reply, and the RSS and CPU of the sandbox and of the bot
(a child process of the sandbox). The sandbox keeps pace when it takes every
line as it comes.

    python3 bench/sandbox/pace.py --sandbox build/cmd/halcy-sandbox/halcy-sandbox \
        --rate 20 --minutes 5 --window 30

--bot-env NAME=VALUE (repeatable) runs the bot with that setting, through a
wrapper handed to the sandbox's --bot (the sandbox passes the bot only its
own settings): --bot-env HALCY_LOOKUPS=cache.
"""
import argparse
import os
import shlex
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


def find_bot(sandbox_pid):
    """The bot's PID: the sandbox's child whose name is halcy."""
    for task in os.listdir(f"/proc/{sandbox_pid}/task"):
        try:
            with open(f"/proc/{sandbox_pid}/task/{task}/children") as f:
                children = f.read().split()
        except OSError:
            continue
        for child in children:
            try:
                with open(f"/proc/{child}/comm") as f:
                    if f.read().strip() == "halcy":
                        return int(child)
            except OSError:
                continue
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sandbox", required=True)
    parser.add_argument("--rate", type=float, default=20)
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--window", type=float, default=30)
    parser.add_argument("--bot", help="the halcy binary (default: the one beside the sandbox)")
    parser.add_argument("--bot-env", action="append", default=[], metavar="NAME=VALUE")
    args = parser.parse_args()

    state = tempfile.mkdtemp(prefix="halcy-pace.")
    os.chmod(state, 0o755)  # the database server may run as another user
    command = [args.sandbox, "--json", "--pace", "0", "--fresh", "--state", state]
    if args.bot_env:
        # Where the sandbox looks for the bot: beside it, or in the build tree.
        here = os.path.dirname(os.path.abspath(args.sandbox))
        bot_binary = args.bot or next(
            (p for p in (os.path.join(here, "halcy"), os.path.join(here, "..", "halcy", "halcy")) if os.access(p, os.X_OK)),
            None)
        if not bot_binary:
            print("no halcy binary beside the sandbox: give --bot", file=sys.stderr)
            return 1
        # exec keeps the bot's name (halcy), by which it is found below.
        wrapper = os.path.join(tempfile.mkdtemp(prefix="halcy-pace-bot."), "halcy-with-env")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec env " + " ".join(shlex.quote(e) for e in args.bot_env) +
                    " " + shlex.quote(os.path.abspath(bot_binary)) + ' "$@"\n')
        os.chmod(wrapper, 0o755)
        command += ["--bot", wrapper]
    elif args.bot:
        command += ["--bot", args.bot]
    sandbox = subprocess.Popen(
        command,
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    replies = [0]

    def read():
        for line in sandbox.stdout:
            if '"action":"message"' in line and '"content":"n-' in line:
                replies[0] += 1

    threading.Thread(target=read, daemon=True).start()
    time.sleep(8)  # the sandbox starts its database and the bot
    bot = None
    for _ in range(60):
        bot = find_bot(sandbox.pid)
        if bot:
            break
        time.sleep(1)
    if not bot:
        print("the bot did not start", file=sys.stderr)
        return 1
    print(f"rate {args.rate}/s for {args.minutes} min; window {args.window} s; sandbox {sandbox.pid}, bot {bot}"
          + (f" with {' '.join(args.bot_env)}" if args.bot_env else ""))
    print("window  minute  lines/s  replies/s  behind  sandbox CPU %  sandbox RSS MB  bot CPU %  bot RSS MB")
    start = time.monotonic()
    end = start + args.minutes * 60
    sent = 0
    window_start, window_sent, window_replies = start, 0, 0
    cpu0, _ = proc_stats(sandbox.pid)
    bot_cpu0, _ = proc_stats(bot)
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
            bot_cpu, bot_rss = proc_stats(bot)
            span = now - window_start
            index += 1
            print(f"{index:6d}  {(now - start) / 60:6.1f}  {(sent - window_sent) / span:7.1f}"
                  f"  {(replies[0] - window_replies) / span:9.1f}  {sent - replies[0]:6d}"
                  f"  {100 * (cpu - cpu0) / span:13.1f}  {rss:14.1f}"
                  f"  {100 * (bot_cpu - bot_cpu0) / span:9.1f}  {bot_rss:10.1f}", flush=True)
            window_start, window_sent, window_replies, cpu0, bot_cpu0 = now, sent, replies[0], cpu, bot_cpu
    sandbox.stdin.close()
    sandbox.wait(timeout=600)
    print(f"sent {sent}, replies {replies[0]} after the sandbox ended (status {sandbox.returncode})", flush=True)


if __name__ == "__main__":
    sys.exit(main())
