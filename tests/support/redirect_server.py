"""python3's http.server over a directory, with some paths answered by a
redirect instead: the test names each path and the Location it gets, as it
stands (relative ones included). The head of every request is appended to
HEADS, a blank line after each.

Usage: redirect_server.py PORT DIRECTORY HEADS [PATH=LOCATION ...]
"""
import functools
import http.server
import sys

port = int(sys.argv[1])
directory = sys.argv[2]
heads = sys.argv[3]
redirects = dict(pair.split("=", 1) for pair in sys.argv[4:])


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        with open(heads, "a") as log:
            log.write(self.requestline + "\n" + str(self.headers))
        location = redirects.get(self.path)
        if location is None:
            return super().do_GET()
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()


handler = functools.partial(Handler, directory=directory)
http.server.ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()
