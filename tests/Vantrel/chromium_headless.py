"""Starts headless Chromium for the test oracles: a fresh profile in a
temporary folder, no background traffic, and, when run as root, without the
sandbox inside a network namespace of its own, so it can reach nothing."""
import os
import subprocess


def command(tmp, *args):
    """The command line that starts it with the arguments given."""
    argv = ['chromium', '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--user-data-dir=' + os.path.join(tmp, 'profile')]
    argv += list(args)
    if os.geteuid() == 0:
        argv.insert(1, '--no-sandbox')
        argv = ['unshare', '--net'] + argv
    return argv


def run(tmp, *args, timeout=120):
    return subprocess.run(command(tmp, *args), capture_output=True, timeout=timeout)
