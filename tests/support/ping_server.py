"""A monitoring service for tests: records every request on 127.0.0.1 and answers it.

Usage: ping_server.py [STATUS]  -- prints the port it listens on, then one line per request,
"METHOD PATH BODY" (the body with its line breaks as \\n), until stdin closes. Every request is
answered with STATUS (200 unless given). Each request's User-Agent goes to standard error, one a
line.
"""
import http.server
import sys
import threading

STATUS = int(sys.argv[1]) if len(sys.argv) > 1 else 200


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace").replace("\n", "\\n")
        print("%s %s %s" % (self.command, self.path, body), flush=True)
        print(self.headers.get("User-Agent", ""), file=sys.stderr, flush=True)
        self.send_response(STATUS)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"OK")

    do_GET = do_POST

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
