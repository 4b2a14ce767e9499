"""The program that the benchmarks run and the options they add to their own.

QUILLOMAT names the binary (otherwise QUILL_BUILD_DIR's quillomat, build/ by
default). QUILL_ARGS holds options given after each benchmark's own (shell
words, e.g. QUILL_ARGS=-N4); unset, the program runs with its defaults.
"""
import os
import shlex
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def binary():
    path = os.environ.get("QUILLOMAT") or os.path.join(
        os.environ.get("QUILL_BUILD_DIR", os.path.join(TOP, "build")), "quillomat")
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        sys.exit("build the program first: %s is missing" % path)
    return path


def args():
    return shlex.split(os.environ.get("QUILL_ARGS", ""))


def console_env(**extra):
    """The environment of a console batch: no display, so no window opens."""
    env = dict(os.environ, QUILLOMAT_UI="console", **extra)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env
