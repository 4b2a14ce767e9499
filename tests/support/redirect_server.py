"""python3's http.server over a directory, with some paths answered by a
redirect instead: the test names each path and the Location it gets, as it
stands (relative ones included).

Usage: redirect_server.py PORT DIRECTORY [PATH=LOCATION ...]
"""
import functools
import http.server
import sys

port = int(sys.argv[1])
directory = sys.argv[2]
redirects = dict(pair.split("=", 1) for pair in sys.argv[3:])


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        location = redirects.get(self.path)
        if location is None:
            return super().do_GET()
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()


handler = functools.partial(Handler, directory=directory)
http.server.ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()
