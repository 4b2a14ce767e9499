"""Installs the Debian packages a benchmark needs when they are missing, the way
scripts/packages.sh does for the build and the tests."""
import os
import subprocess
import sys


def listed(path):
    """The package names of a list file: one a line, '#' starts a comment line."""
    with open(path) as listing:
        return [line.strip() for line in listing if line.strip() and not line.startswith("#")]


def ensure(packages):
    missing = [p for p in packages
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout.find("install ok installed") < 0]
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit("missing Debian packages: %s (as root: apt-get install %s)"
                 % (" ".join(missing), " ".join(missing)))
    print("installing: " + " ".join(missing), file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # apt's lines go to standard error: standard output is the benchmark's table.
    subprocess.run(["apt-get", "update", "-qq"], check=True, env=env, stdout=sys.stderr)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
                   check=True, env=env, stdout=sys.stderr)
