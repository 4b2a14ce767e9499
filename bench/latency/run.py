#!/usr/bin/env python3
"""Latency benchmark: mirroring a site across a link with a real round-trip time.

    run.py [--rtts 0,10,40,100] [--tools LIST] [--sites gen,pg] [--pages 500]
           [--repeat N] [--quill-args=ARGS]... [--hosts N] [--goal RATIO] [--keep]

Runs as root. nginx runs in a network namespace of its own and every client in a
second one; the only link between them is a pair of TUN devices fed by
delayline.c, which holds each packet for half the round-trip time in each
direction. Neither namespace has any other route, so no client can reach any
address but the server's. The sites are a generated one (sitegen.py, --pages
pages) and the PostgreSQL HTML documentation of the postgresql-doc-15 package.

For each round-trip time in turn, every tool mirrors every site, one after the
other; the whole pass is repeated (up to --repeat times) while the passes at that
time have taken less than half a minute, so the fast rows get a median of several.
A tool that has a second, incremental run (nothing changed on the server, so
every item is checked and none fetched again) runs it right after the first
one, into the same directory. The server's access log counts each run's
requests, 304 replies and connections.

The program's first row runs with the options of QUILL_ARGS (none: its
defaults); --quill-args=ARGS (with the "=", as ARGS starts with a dash) adds a
row of the program run with those extra arguments (given more than once, a row
each); a row whose arguments the program rejects as malformed is skipped with a
note; those rows come even when --tools leaves the program out. Prints one
Markdown table per site, then each program row's time over Wget2's default at
every round-trip time but 0, against --goal (1.3 unless given).

--hosts N spreads the generated site's pages over N servers, the addresses from
198.18.0.2 on (the server's namespace holds them all, the client's routes them
over the delay line, so no name is looked up), each page linking to pages of the
others by absolute URLs. The program then follows links to any server (-La, not
-Ls), Wget and Wget2 span hosts (-H), and curl fetches the URL list, the servers
taking turns, over 16 connections a server. The ratios are then the program's
time over curl's (goal 1.1 unless given), with no more than 16 connections to any
server as the access log counts them. The packages the benchmark needs
(packages.txt beside this script) are installed when missing. QUILLOMAT names
the program's binary, QUILL_BUILD_DIR its build directory (build/).
"""
import argparse
import collections
import ctypes
import os
import platform
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from html.parser import HTMLParser
from urllib.parse import urldefrag, urljoin, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import accesslog  # noqa: E402
import packages  # noqa: E402
import program  # noqa: E402
import sitegen  # noqa: E402
from crawl_bench import spread  # noqa: E402

CLIENT_ADDRESS = "198.18.0.1"  # the benchmarking range: used by nothing else
SERVER_ADDRESS = "198.18.0.2"  # and, with --hosts, the addresses after it
PG_DOCS = "/usr/share/doc/postgresql-doc-15/html"
SITE_PORTS = {"gen": 80, "pg": 8080}
BULK_PORT = 8081
BULK_BYTES = 256 << 20
WGET2_GOAL = 1.3  # the program's wall over Wget2's default, both over a link with a round trip
HOSTS_GOAL = 1.1  # with --hosts: the program's wall over curl's, which knows every URL up front
CONNECTIONS_PER_HOST = 16  # with --hosts: the most connections the program may open to a server
MAX_HOSTS = 8  # --hosts: 198.18.0.2 to 198.18.0.9
PASS_BUDGET = 30.0  # seconds of passes at one round-trip time after which none is repeated

TOOLS = ["quillomat", "wget", "wget-nka", "wget2", "wget2-t1", "httrack", "curl"]
TOOL_NAMES = {
    "wget": "wget (keep-alive)",
    "wget-nka": "wget --no-http-keep-alive",
    "wget2": "wget2 (default: 5 threads)",
    "wget2-t1": "wget2 --max-threads=1",
    "httrack": "httrack (16 connections, limits lifted)",
    "curl": "curl, %d parallel keep-alive (the URL list)",
}


def die_with_parent():
    """Run in each child before it executes: a SIGTERM when this script dies by any
    means, so no server or forwarder outlives it."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def ip(*args):
    subprocess.run(["ip"] + list(args), check=True)


class Link:
    """The two namespaces, the delay line between them and nginx in the server's."""

    def __init__(self, work, hosts):
        self.work = work
        self.addresses = server_addresses(hosts)
        tag = str(os.getpid())
        self.client_ns, self.server_ns = "qlat-c" + tag, "qlat-s" + tag
        self.client_if, self.server_if = "qlatc" + tag, "qlats" + tag
        self.namespaces = []
        self.line = None
        self.nginx = None

    def up(self):
        refuse_a_second_run()
        binary = os.path.join(self.work, "delayline")
        subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-Werror", "-o", binary,
                        os.path.join(HERE, "delayline.c")], check=True)
        for ns in (self.client_ns, self.server_ns):
            ip("netns", "add", ns)
            self.namespaces.append(ns)
            ip("-n", ns, "link", "set", "lo", "up")
        self.line = subprocess.Popen(
            [binary, "/run/netns/" + self.client_ns, self.client_if,
             "/run/netns/" + self.server_ns, self.server_if],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
            preexec_fn=die_with_parent)
        if self.line.stdout.readline().strip() != "ready":
            sys.exit("the delay line did not start")
        ends = ((self.client_ns, self.client_if, CLIENT_ADDRESS, SERVER_ADDRESS),
                (self.server_ns, self.server_if, SERVER_ADDRESS, CLIENT_ADDRESS))
        for ns, dev, here, there in ends:
            ip("-n", ns, "link", "set", dev, "addrgenmode", "none")
            ip("-n", ns, "link", "set", dev, "mtu", "1500", "txqueuelen", "10000", "up")
            ip("-n", ns, "addr", "add", here, "peer", there, "dev", dev)
            route = subprocess.run(["ip", "-n", ns, "route", "get", there], check=True,
                                   capture_output=True, text=True).stdout
            if (" dev %s " % dev) not in route:
                sys.exit("%s does not route %s over %s: %s" % (ns, there, dev, route))
        for address in self.addresses[1:]:
            ip("-n", self.server_ns, "addr", "add", address, "dev", self.server_if)
            ip("-n", self.client_ns, "route", "add", address, "dev", self.client_if)
        self.start_nginx()

    def start_nginx(self):
        bulk = os.path.join(self.work, "bulk")
        os.makedirs(bulk)
        with open(os.path.join(bulk, "big.bin"), "wb") as out:
            out.truncate(BULK_BYTES)
        temp = "".join("  %s_temp_path %s/%s;\n" % (k, self.work, k)
                       for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        # Every address serves the generated site: its pages say which one to ask.
        servers = "  server { %s root %s; index index.html; }\n" % (
            " ".join("listen %s:%d;" % (a, SITE_PORTS["gen"]) for a in self.addresses),
            os.path.join(self.work, "gen"))
        servers += "".join(
            "  server { listen %s:%d; root %s; index index.html; }\n" % (SERVER_ADDRESS, port, root)
            for port, root in ((SITE_PORTS["pg"], PG_DOCS), (BULK_PORT, bulk)))
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w") as out:
            out.write("user root;\ndaemon off;\nworker_processes 4;\n"
                      + "pid %s/nginx.pid;\n" % self.work
                      + "error_log %s/error.log;\nevents { worker_connections 4096; }\n" % self.work
                      + "http {\n  include /etc/nginx/mime.types;\n" + temp
                      + accesslog.directives(os.path.join(self.work, "access.log"))
                      + "  keepalive_requests 100000;\n  sendfile on;\n" + servers + "}\n")
        self.access_log = os.path.join(self.work, "access.log")
        self.nginx = subprocess.Popen(
            ["ip", "netns", "exec", self.server_ns, "nginx", "-p", self.work, "-c", conf,
             "-e", self.work + "/error.log"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=die_with_parent)
        deadline = time.time() + 10
        while self.probe(1) is None:
            if time.time() > deadline or self.nginx.poll() is not None:
                sys.exit("nginx did not start (see %s/error.log)" % self.work)
            time.sleep(0.05)

    def set_rtt(self, ms):
        self.line.stdin.write("%d\n" % (ms * 500))  # one way, microseconds
        self.line.stdin.flush()

    def stats(self):
        self.line.stdin.write("stats\n")
        self.line.stdin.flush()
        fields = self.line.stdout.readline().split()
        return dict((k, int(v)) for k, v in (f.split("=") for f in fields if "=" in f))

    def line_cpu(self):
        """Seconds of processor time the delay line has used so far."""
        with open("/proc/%d/stat" % self.line.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def probe(self, count):
        """The median time of `count` TCP connects from the client's namespace to the
        server (a SYN there and its SYN-ACK back: one round trip), in ms; None if
        the server does not answer."""
        code = ("import socket,statistics,time\nt=[]\nfor i in range(%d):\n"
                " s=socket.socket();s.settimeout(3);a=time.perf_counter()\n"
                " s.connect(('%s',%d));t.append(time.perf_counter()-a);s.close()\n"
                "print(statistics.median(t)*1000)\n" % (count, SERVER_ADDRESS, BULK_PORT))
        done = self.run_in_client([sys.executable, "-c", code], capture_output=True, text=True)
        return float(done.stdout) if done.returncode == 0 else None

    def throughput(self):
        """MB/s of one large file through the line with curl, and the line's share of
        one processor meanwhile."""
        cpu = self.line_cpu()
        started = time.monotonic()
        done = self.run_in_client(["curl", "-sS", "-o", "/dev/null", "-w", "%{speed_download}",
                                   "http://%s:%d/big.bin" % (SERVER_ADDRESS, BULK_PORT)],
                                  capture_output=True, text=True, check=True)
        share = (self.line_cpu() - cpu) / (time.monotonic() - started)
        return float(done.stdout) / 1e6, share

    def run_in_client(self, argv, **kwargs):
        return subprocess.run(["ip", "netns", "exec", self.client_ns] + argv,
                              preexec_fn=die_with_parent, **kwargs)

    def down(self):
        if self.nginx:
            self.nginx.terminate()
            self.nginx.wait()
        if self.line:
            self.line.stdin.close()  # the end of its input ends it, and its devices go with it
            try:
                self.line.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.line.kill()
                self.line.wait()
        for ns in self.namespaces:
            subprocess.run(["ip", "netns", "delete", ns])


def server_addresses(hosts):
    """SERVER_ADDRESS and the `hosts` - 1 addresses after it."""
    first = SERVER_ADDRESS.rsplit(".", 1)
    return ["%s.%d" % (first[0], int(first[1]) + n) for n in range(hosts)]


def refuse_a_second_run():
    """Two runs at once would share the addresses; a namespace left by a run that was
    killed outright is removed."""
    names = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split()
    for name in names:
        found = re.fullmatch(r"qlat-[cs](\d+)", name)
        if not found:
            continue
        if process_exists(int(found.group(1))):
            sys.exit("another latency run (process %s) is going on" % found.group(1))
        subprocess.run(["ip", "netns", "delete", name])


def process_exists(pid):
    """Whether `pid` is a live process (/proc also answers for the threads' ids)."""
    try:
        with open("/proc/%d/status" % pid) as status:
            return any(line.split() == ["Tgid:", str(pid)] for line in status)
    except OSError:
        return False


class LinkCollector(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.refs = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        for name in ("href", "src"):
            if attrs.get(name) and tag in ("a", "area", "img", "frame", "link"):
                self.refs.append(attrs[name])


def site_urls(root, bases):
    """Every URL of the site under `root`, served at each of `bases`, that links from
    the start page of the first reach, images and style sheets included: the known
    list the floor fetches, and the site's depth (the most links from the start page
    that any of them needs)."""
    start = bases[0] + "index.html"
    depth = {start: 0}
    queue = collections.deque([start])
    while queue:
        url = queue.popleft()
        path = os.path.join(root, urlsplit(url).path.lstrip("/"))
        if path.endswith("/"):
            path += "index.html"
        if not path.endswith(".html"):
            continue
        collector = LinkCollector()
        with open(path, encoding="utf-8", errors="replace") as page:
            collector.feed(page.read())
        for ref in collector.refs:
            target = urldefrag(urljoin(url, ref))[0]
            if not any(target.startswith(b) for b in bases) or target in depth:
                continue
            local = os.path.join(root, urlsplit(target).path.lstrip("/"))
            if os.path.isfile(local) or os.path.isfile(os.path.join(local, "index.html")):
                depth[target] = depth[url] + 1
                queue.append(target)
    return sorted(depth), max(depth.values())


def by_turns(urls):
    """`urls` with their servers taking turns, so that a client that starts them in
    order keeps about as many going to each server."""
    per_host = collections.defaultdict(list)
    for url in urls:
        per_host[urlsplit(url).netloc].append(url)
    queues = list(per_host.values())
    return [q[i] for i in range(max(map(len, queues))) for q in queues if i < len(q)]


class Tool:
    def __init__(self, key, name, first, second=None, second_name=None, ok_codes=(0,)):
        self.key, self.name, self.first, self.second = key, name, first, second
        self.ok_codes = ok_codes
        self.second_name = second_name or name + ", second run"
        self.skipped = None  # the reason, once the tool is out


def make_tools(selected, quill_variants, binary, url_lists, hosts):
    """The runs of the selected tools: functions from (run directory, start URL) to argv.
    The rows of `quill_variants` come with or without "quillomat" among `selected`.
    Over several `hosts` the crawlers follow links to any server."""
    scope = ["-La"] if hosts > 1 else ["-Ls"]
    span = ["-H"] if hosts > 1 else []
    parallel = CONNECTIONS_PER_HOST * hosts

    def quill(extra):
        return lambda d, url: ([binary] + scope + ["-D-", "-I", "-T" + os.path.join(d, "data")]
                               + extra + [url])

    def wget(*extra):
        return lambda d, url: (["wget", "-r", "-l", "inf", "-nv", "-e", "robots=off", "-P", d]
                               + span + list(extra) + [url])

    def wget2(*extra):
        return lambda d, url: (["wget2", "-r", "-l", "inf", "-nv", "--robots=off", "-P", d]
                               + span + list(extra) + [url])

    def httrack(d, url):
        # -%! lifts the built-in caps; -%c0 and -A0 then mean no limit of connections per
        # second and of bytes per second (any value given caps it at about a request a second).
        return ["httrack", url, "-O", d, "-q", "-%!", "-c16", "-%c0", "-A0", "-s0", "-%k", "-I0"]

    def curl(d, url):
        config = os.path.join(d, "urls.conf")
        with open(config, "w") as out:
            for target in by_turns(url_lists[url]):
                out.write('url = "%s"\noutput = "/dev/null"\n' % target)
        return ["curl", "--http1.1", "--parallel", "--parallel-max", str(parallel), "-sS",
                "--fail", "-K", config]

    tools = []
    plain = "quillomat" in selected
    if quill_variants and not plain:
        selected = ["quillomat"] + selected
    for key in selected:
        if key == "quillomat":
            for extra in ([shlex.join(program.args())] if plain else []) + quill_variants:
                words = shlex.split(extra)
                # The row says -La when it is not the usual -Ls.
                name = " ".join(["quillomat"] + (scope if hosts > 1 else []) + [extra]).strip()
                tools.append(Tool(key, name, quill(words), quill(words)))
        elif key == "wget":
            # With a 304 for the start page, Wget's -N stops there without reading the
            # stored copy for links; with HEAD requests instead it goes through the site.
            tools.append(Tool(key, TOOL_NAMES[key], wget(), wget("-N", "--no-if-modified-since"),
                              "wget -N --no-if-modified-since (HEAD requests), second run", (0, 8)))
        elif key == "wget-nka":
            tools.append(Tool(key, TOOL_NAMES[key], wget("--no-http-keep-alive"), ok_codes=(0, 8)))
        elif key == "wget2":
            tools.append(Tool(key, TOOL_NAMES[key], wget2(), wget2("-N"), "wget2 -N, second run",
                              (0, 8)))
        elif key == "wget2-t1":
            tools.append(Tool(key, TOOL_NAMES[key], wget2("--max-threads=1"), ok_codes=(0, 8)))
        elif key == "httrack":
            tools.append(Tool(key, TOOL_NAMES[key], httrack))
        elif key == "curl":
            tools.append(Tool(key, TOOL_NAMES[key] % parallel, curl))
    return tools


def run_once(link, tool, argv, cwd):
    env = program.console_env(HOME=os.path.join(cwd, "home"))
    os.makedirs(env["HOME"], exist_ok=True)
    log = accesslog.Log(link.access_log)
    cpu = link.line_cpu()
    with open(os.path.join(cwd, "output-%d.txt" % time.monotonic_ns()), "wb") as out:
        started = time.monotonic()
        done = link.run_in_client(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=subprocess.STDOUT)
        elapsed = time.monotonic() - started
    result = log.counts()
    result.update(seconds=elapsed, code=done.returncode, line_cpu=(link.line_cpu() - cpu) / elapsed)
    if done.returncode not in tool.ok_codes:
        with open(out.name, "rb") as text:
            result["output"] = text.read().decode("latin-1")[-300:]
    return result


def median_cell(runs):
    good = [r["seconds"] for r in runs if "output" not in r]
    if not good:
        return "failed"
    cell = "%.2f" % statistics.median(good)
    return cell if len(good) == len(runs) else cell + " (%d failed)" % (len(runs) - len(good))


def print_tables(titles, rtts, tools, results, probes, passes, hosts):
    for site, title in titles.items():
        print("\n### %s\n" % title)
        head = ["tool", "requests", "304s", "connections"] + \
            ["%d ms%s" % (r, " (%d passes)" % passes[r] if passes[r] > 1 else "") for r in rtts]
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        print("| TCP connect (the RTT as measured), ms | | | | "
              + " | ".join("%.2f" % probes[r] for r in rtts) + " |")
        for tool in tools:
            for run in ("first", "second"):
                if run == "second" and not tool.second:
                    continue
                cells = [results.get((site, r, tool.name, run), []) for r in rtts]
                every = [x for c in cells for x in c]
                name = tool.second_name if run == "second" else tool.name
                if not every:
                    if tool.skipped and run == "first":
                        print("| %s | skipped: %s |" % (name, tool.skipped.replace("|", "\\|"))
                              + " |" * (len(head) - 2))
                    continue
                requests = spread(x["requests"] for x in every)
                failed = spread(x["failed"] for x in every)
                if failed != "0":
                    requests += " (%s failed)" % failed
                connections = spread(x["connections"] for x in every)
                if hosts > 1:
                    connections += " (%s a server)" % spread(
                        n for x in every for n in x["per_host"].values())
                row = [name, requests, spread(x["304"] for x in every), connections]
                row += [median_cell(c) if c else "—" for c in cells]
                print("| " + " | ".join(row) + " |")


def print_ratios(titles, rtts, tools, results, goal, hosts):
    """Each program row's first run over Wget2's default one (over several `hosts`:
    over curl's, and no more than CONNECTIONS_PER_HOST connections to any server), at
    every round-trip time but 0 (where the sub-second rows are mostly the machine's
    load)."""
    rows = [t.name for t in tools if t.key == "quillomat" and not t.skipped]
    if hosts > 1:
        peer = next((t.name for t in tools if t.key == "curl"), None)
        peer_says = "curl's"
    else:
        peer, peer_says = TOOL_NAMES["wget2"], "wget2's default"
    for site, title in titles.items():
        for rtt in rtts:
            theirs = [r["seconds"] for r in results.get((site, rtt, peer, "first"), [])]
            if rtt == 0 or not theirs:
                continue
            for name in rows:
                ours = results.get((site, rtt, name, "first"), [])
                if not ours:
                    continue
                ratio = statistics.median(r["seconds"] for r in ours) / statistics.median(theirs)
                met = ratio <= goal
                line = "%s, %d ms: %s / %s = %.2f (goal: at most %.2g)" % (
                    title, rtt, name, peer_says, ratio, goal)
                if hosts > 1:
                    most = max(n for r in ours for n in r["per_host"].values())
                    met = met and most <= CONNECTIONS_PER_HOST
                    line += "; at most %d connections to a server (goal: at most %d)" % (
                        most, CONNECTIONS_PER_HOST)
                print(line + (": met" if met else ": NOT met"))


def measure(link, rtts, starts, tools, repeat, keep):
    """Every tool over every site at each round-trip time in turn, in passes; `keep`
    keeps the directories of the runs. Returns the results by
    (site, RTT, row, "first" or "second"), the measured RTTs, the passes made at each
    RTT and the largest share of a processor the delay line took during a run."""
    results, probes, passes, peak_cpu = {}, {}, {}, 0.0
    count = 0
    for rtt in rtts:
        link.set_rtt(rtt)
        probes[rtt] = link.probe(20)
        status = "ok" if abs(probes[rtt] - rtt) <= 1 else "OFF BY MORE THAN 1 ms"
        print("RTT %d ms: TCP connect takes %.2f ms (%s)" % (rtt, probes[rtt], status),
              file=sys.stderr)
        started = time.monotonic()
        passes[rtt] = 0
        while passes[rtt] < repeat and (passes[rtt] == 0
                                        or time.monotonic() - started < PASS_BUDGET):
            passes[rtt] += 1
            for site, start in starts.items():
                for tool in tools:
                    if tool.skipped:
                        continue
                    count += 1
                    cwd = os.path.join(link.work, "runs", "%d-%s-%d" % (count, tool.key, rtt))
                    os.makedirs(cwd)
                    for run, argv in (("first", tool.first), ("second", tool.second)):
                        if not argv:
                            continue
                        result = run_once(link, tool, argv(cwd, start), cwd)
                        peak_cpu = max(peak_cpu, result["line_cpu"])
                        if tool.key == "quillomat" and result["code"] == 1 \
                                and "malformed option" in result.get("output", ""):
                            tool.skipped = result["output"].strip()
                            print("  %s: skipped: %s" % (tool.name, tool.skipped), file=sys.stderr)
                            break
                        results.setdefault((site, rtt, tool.name, run), []).append(result)
                        print("  %s %d ms %-45s %-6s %7.2f s  %4d requests  %4d 304s  %4d "
                              "connections  exit %d"
                              % (site, rtt, tool.name, run, result["seconds"], result["requests"],
                                 result["304"], result["connections"], result["code"]),
                              file=sys.stderr)
                        if "output" in result:
                            print("    " + result["output"].replace("\n", "\n    "),
                                  file=sys.stderr)
                    if not keep:
                        shutil.rmtree(cwd, ignore_errors=True)
    return results, probes, passes, peak_cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rtts", default="0,10,40,100", help="round-trip times in ms")
    parser.add_argument("--tools", default=",".join(TOOLS), help="of: " + ",".join(TOOLS))
    parser.add_argument("--sites", default="gen", help="of: gen,pg")
    parser.add_argument("--pages", type=int, default=500, help="pages of the generated site")
    parser.add_argument("--repeat", type=int, default=3, help="passes at most per round-trip time")
    parser.add_argument("--quill-args", action="append", default=[],
                        help="a further program row with these arguments, e.g. -N8")
    parser.add_argument("--hosts", type=int, default=1,
                        help="servers the generated site's pages are spread over (at most %d)"
                        % MAX_HOSTS)
    parser.add_argument("--goal", type=float,
                        help="the program's time over the peer's, at most (default %.1f, "
                        "with --hosts %.1f)" % (WGET2_GOAL, HOSTS_GOAL))
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()
    rtts = [int(x) for x in args.rtts.split(",")]
    selected = args.tools.split(",")
    sites = args.sites.split(",")
    if any(t not in TOOLS for t in selected) or any(s not in SITE_PORTS for s in sites):
        parser.error("unknown tool or site")
    if not 1 <= args.hosts <= MAX_HOSTS:
        parser.error("--hosts takes 1 to %d" % MAX_HOSTS)
    if args.hosts > 1 and (sites != ["gen"] or "httrack" in selected):
        parser.error("--hosts spreads the generated site only; httrack has no row for it")
    goal = args.goal or (HOSTS_GOAL if args.hosts > 1 else WGET2_GOAL)
    if os.geteuid() != 0:
        sys.exit("run as root: the benchmark makes network namespaces")
    binary = program.binary() if "quillomat" in selected or args.quill_args else None
    packages.ensure(packages.listed(os.path.join(HERE, "packages.txt")))

    # Started in the background by a shell, the script inherits SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(1))
    work = tempfile.mkdtemp(prefix="quill-latency-")
    link = Link(work, args.hosts)
    try:
        spread_over = ["http://%s/" % a for a in link.addresses] if args.hosts > 1 else []
        sitegen.generate(os.path.join(work, "gen"), args.pages, spread_over)
        link.up()
        roots = {"gen": os.path.join(work, "gen"), "pg": PG_DOCS}
        titles = {"gen": "Generated site, %d pages" % args.pages,
                  "pg": "PostgreSQL 15 HTML documentation"}
        if spread_over:
            titles["gen"] += " over %d servers (%s)" % (args.hosts, ", ".join(link.addresses))
        starts, url_lists = {}, {}
        for site in sites:
            base = "http://%s%s/" % (SERVER_ADDRESS, "" if SITE_PORTS[site] == 80 else
                                     ":%d" % SITE_PORTS[site])
            starts[site] = base + "index.html"
            url_lists[starts[site]], depth = site_urls(roots[site], [base] + spread_over[1:])
            titles[site] += ", depth %d" % depth
            print("%s: %d URLs reachable from %s, depth %d"
                  % (site, len(url_lists[starts[site]]), starts[site], depth), file=sys.stderr)
        tools = make_tools(selected, args.quill_args, binary, url_lists, args.hosts)
        link.set_rtt(0)
        mbps, share = link.throughput()
        print("delay line at RTT 0: %.0f MB/s with curl, %.0f%% of one processor"
              % (mbps, share * 100), file=sys.stderr)
        results, probes, passes, peak_cpu = measure(link, rtts, starts, tools, args.repeat,
                                                    args.keep)
        stats = link.stats()
        print("\nMachine: %s, %d processors, Linux %s; nginx %s." %
              (cpu_model(), os.cpu_count(), platform.release(), nginx_version()))
        print("Delay line: %.0f MB/s through it at RTT 0 (one curl download, %.0f%% of a "
              "processor); at most %.1f%% of a processor during any run; %d packets dropped."
              % (mbps, share * 100, peak_cpu * 100,
                 sum(v for k, v in stats.items() if k.endswith("_dropped"))))
        shown = {site: titles[site] for site in sites}
        print_tables(shown, rtts, tools, results, probes, passes, args.hosts)
        print()
        print_ratios(shown, rtts, tools, results, goal, args.hosts)
    finally:
        link.down()
        if args.keep:
            print("work directory kept: " + work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


def cpu_model():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.machine()


def nginx_version():
    text = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr
    return text.strip().rsplit("/", 1)[-1]


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit("interrupted: namespaces, devices and processes removed")
