"""An object store for tests, speaking as much of the S3 protocol as rclone's s3 backend uses.

Usage: s3_server.py FOLDER  -- prints the port it listens on 127.0.0.1, then serves until stdin
closes. Every bucket is a folder below FOLDER, every object a file below it, so a test can look
at and damage what is stored. As an object store does, it shows an object only once its upload is
complete, and it never moves one (a move is a copy and a delete). It refuses every deletion, as a
key that may write but not delete is refused: 403 AccessDenied.
Each request goes to standard error, "METHOD PATH", one a line.
"""
import email.utils
import hashlib
import http.server
import os
import sys
import tempfile
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape

ROOT = os.path.abspath(sys.argv[1])


def iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(seconds))


def etag(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return '"%s"' % digest.hexdigest()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def split(self):
        parsed = urllib.parse.urlsplit(self.path)
        parts = urllib.parse.unquote(parsed.path).lstrip("/").split("/", 1)
        bucket = parts[0]
        key = parts[1] if len(parts) > 1 else ""
        if ".." in key.split("/") or "/" in bucket or bucket in ("", ".", ".."):
            return None, None, None
        return bucket, key, urllib.parse.parse_qs(parsed.query, keep_blank_values=True)

    def answer(self, status, body=b"", headers=None, send_body=True):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def error(self, status, code):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>%s</Code>"
                "<Message>%s</Message></Error>" % (code, code)).encode()
        self.answer(status, body, {"Content-Type": "application/xml"},
                    self.command != "HEAD")

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def payload(self):
        """The object's bytes, without the signed chunks' framing where the client used it."""
        data = self.body()
        if self.headers.get("X-Amz-Content-Sha256", "").startswith("STREAMING-"):
            out, at = b"", 0
            while at < len(data):
                end = data.index(b"\r\n", at)
                size = int(data[at:end].split(b";")[0], 16)
                out += data[end + 2:end + 2 + size]
                at = end + 2 + size + 2
                if size == 0:
                    break
            return out
        return data

    def log_request(self, *args):
        print("%s %s" % (self.command, self.path), file=sys.stderr, flush=True)

    def log_message(self, *args):
        pass

    def do_PUT(self):
        bucket, key, query = self.split()
        if bucket is None:
            return self.error(400, "InvalidRequest")
        data = self.payload()
        if not key:
            os.makedirs(os.path.join(ROOT, bucket), exist_ok=True)
            return self.answer(200)
        path = os.path.join(ROOT, bucket, key)
        source = self.headers.get("X-Amz-Copy-Source")
        if source:
            src = urllib.parse.unquote(source).lstrip("/")
            data = open(os.path.join(ROOT, src), "rb").read()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Whole or not at all: the object appears under its name only once it is complete.
        fd, temporary = tempfile.mkstemp(dir=ROOT, prefix=".upload-")
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        mtime = self.headers.get("X-Amz-Meta-Mtime")
        os.rename(temporary, path)
        if mtime:
            with open(path + ".mtime~", "w") as f:
                f.write(mtime)
        tag = etag(path)
        if source:
            body = ("<CopyObjectResult><ETag>%s</ETag><LastModified>%s</LastModified>"
                    "</CopyObjectResult>" % (escape(tag), iso(time.time()))).encode()
            return self.answer(200, body, {"Content-Type": "application/xml", "ETag": tag})
        self.answer(200, b"", {"ETag": tag})

    def do_DELETE(self):
        self.body()
        self.error(403, "AccessDenied")

    def do_POST(self):
        self.body()
        self.error(501, "NotImplemented")

    def object(self, bucket, key):
        path = os.path.join(ROOT, bucket, key)
        if not key or key.endswith(".mtime~") or not os.path.isfile(path):
            return None
        return path

    def do_HEAD(self):
        self.do_GET(send_body=False)

    def do_GET(self, send_body=True):
        bucket, key, query = self.split()
        if bucket is None:
            return self.error(400, "InvalidRequest")
        if not key:
            return self.list(bucket, query, send_body)
        path = self.object(bucket, key)
        if path is None:
            return self.error(404, "NoSuchKey")
        data = open(path, "rb").read()
        headers = {"ETag": etag(path), "Content-Type": "application/octet-stream",
                   "Last-Modified": email.utils.formatdate(os.path.getmtime(path), usegmt=True)}
        if os.path.exists(path + ".mtime~"):
            headers["X-Amz-Meta-Mtime"] = open(path + ".mtime~").read()
        status = 200
        wanted = self.headers.get("Range")
        if wanted and wanted.startswith("bytes="):
            first, _, last = wanted[6:].partition("-")
            first = int(first) if first else max(len(data) - int(last), 0)
            last = int(last) if last and wanted[6:].partition("-")[0] else len(data) - 1
            headers["Content-Range"] = "bytes %d-%d/%d" % (first, last, len(data))
            data = data[first:last + 1]
            status = 206
        self.answer(status, data, headers, send_body)

    def list(self, bucket, query, send_body):
        folder = os.path.join(ROOT, bucket)
        if not os.path.isdir(folder):
            return self.error(404, "NoSuchBucket")
        prefix = query.get("prefix", [""])[0]
        delimiter = query.get("delimiter", [""])[0]
        keys, prefixes = [], set()
        for top, dirs, files in os.walk(folder):
            for name in files:
                if name.endswith(".mtime~") or name.startswith(".upload-"):
                    continue
                key = os.path.relpath(os.path.join(top, name), folder)
                if not key.startswith(prefix):
                    continue
                rest = key[len(prefix):]
                if delimiter and delimiter in rest:
                    prefixes.add(prefix + rest.split(delimiter, 1)[0] + delimiter)
                else:
                    keys.append(key)
        contents = "".join(
            "<Contents><Key>%s</Key><LastModified>%s</LastModified><ETag>%s</ETag>"
            "<Size>%d</Size><StorageClass>STANDARD</StorageClass></Contents>"
            % (escape(key), iso(os.path.getmtime(os.path.join(folder, key))),
               escape(etag(os.path.join(folder, key))), os.path.getsize(os.path.join(folder, key)))
            for key in sorted(keys))
        common = "".join("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % escape(p)
                         for p in sorted(prefixes))
        v2 = query.get("list-type", [""])[0] == "2"
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                "<Name>%s</Name><Prefix>%s</Prefix>%s<MaxKeys>1000</MaxKeys>"
                "<Delimiter>%s</Delimiter><IsTruncated>false</IsTruncated>%s%s"
                "</ListBucketResult>" % (
                    escape(bucket), escape(prefix),
                    "<KeyCount>%d</KeyCount>" % (len(keys) + len(prefixes)) if v2
                    else "<Marker></Marker>",
                    escape(delimiter), contents, common)).encode()
        self.answer(200, body, {"Content-Type": "application/xml"}, send_body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
