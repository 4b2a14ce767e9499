"""nginx's access log as the benchmarks keep it, and the counts of one run's part of it.

FORMAT is the log_format every benchmark's nginx writes; the validators come last
because the date of If-Modified-Since holds spaces.
"""
import collections
import os
import time

FORMAT = ("'$connection $status $request_method $host $bytes_sent $request_uri "
          "$http_if_none_match $http_if_modified_since'")


def directives(path):
    """The http block's lines that log every request to `path`."""
    return "  log_format bench %s;\n  access_log %s bench;\n" % (FORMAT, path)


class Log:
    """The lines that one run added to the access log."""

    def __init__(self, path):
        self.path = path
        self.offset = os.path.getsize(path) if os.path.exists(path) else 0

    def counts(self):
        # The server logs a request once its last byte has left; wait until the log
        # stops growing.
        last = -1
        while os.path.getsize(self.path) != last:
            last = os.path.getsize(self.path)
            time.sleep(0.1)
        with open(self.path, "rb") as log:
            log.seek(self.offset)
            lines = [line.split() for line in log.read().decode("latin-1").splitlines()]
        per_host = collections.defaultdict(set)
        for f in lines:
            per_host[f[3]].add(f[0])
        return {"requests": len(lines), "connections": len({f[0] for f in lines}),
                "304": sum(1 for f in lines if f[1] == "304"),
                "failed": sum(1 for f in lines if f[1] >= "400"),
                "bytes": sum(int(f[4]) for f in lines),
                "if_none_match": sum(1 for f in lines if f[6] != "-"),
                "if_modified_since": sum(1 for f in lines if f[7] != "-"),
                "methods": collections.Counter(f[2] for f in lines),
                "per_host": {host: len(ids) for host, ids in per_host.items()}}
