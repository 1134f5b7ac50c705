"""Starts headless Chromium for the test oracles: a fresh profile in a
temporary folder, no background traffic, and, when run as root, without the
sandbox inside a network namespace of its own, so it can reach nothing."""
import os
import subprocess


def run(tmp, *args, timeout=120):
    argv = ['chromium', '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--user-data-dir=' + os.path.join(tmp, 'profile')]
    argv += list(args)
    if os.geteuid() == 0:
        argv.insert(1, '--no-sandbox')
        argv = ['unshare', '--net'] + argv
    return subprocess.run(argv, capture_output=True, timeout=timeout)
