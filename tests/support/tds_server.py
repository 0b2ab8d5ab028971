"""A small SQL Server for tests: TDS 7.x on 127.0.0.1, enough for the utility's two commands.

It answers PRELOGIN without encryption, takes any LOGIN7 (an integrated-login token unverified),
and runs SQL batches: the server-name queries, BACKUP DATABASE (which writes a backup file at the
given path), RESTORE DATABASE and RESTORE VERIFYONLY (which read it). Every batch it receives is appended to the log
as one JSON line, so that tests can compare the statements byte for byte.

Usage: tds_server.py LOG [--server-name NAME | --null-name | --no-row] [--late-error] [--refuse-login]
                         [--slow SECONDS] [--ccache FILE --realm REALM --host HOST]
Prints the port it listens on, then serves until its standard input closes.
"""
import argparse
import json
import os
import re
import select
import socket
import socketserver
import struct
import sys
import threading
import time

BACKUP_MAGIC = b"VH6-TEST-SERVER-BACKUP\n"
PACKET_SIZE = 4096


def ucs2(text):
    return text.encode("utf-16-le")


def b_varchar(text):
    return struct.pack("<B", len(text)) + ucs2(text)


def us_varchar(text):
    return struct.pack("<H", len(text)) + ucs2(text)


def done(status=0, count=0, command=0xC1):
    return b"\xfd" + struct.pack("<HHQ", status, command, count)


def message(token, number, text, severity, state=1):
    body = struct.pack("<iBB", number, state, severity) + us_varchar(text) + b_varchar("TESTSRV")
    body += b_varchar("") + struct.pack("<i", 1)
    return bytes([token]) + struct.pack("<H", len(body)) + body


def error(number, text):
    return message(0xAA, number, text, 16)


def info(number, text):
    return message(0xAB, number, text, 0)


def env_change(kind, new, old):
    body = struct.pack("<B", kind) + b_varchar(new) + b_varchar(old)
    return b"\xe3" + struct.pack("<H", len(body)) + body


def server_name_result(name):
    collation = b"\x09\x04\xd0\x00\x34"
    column = struct.pack("<IH", 0, 0x0001) + b"\xe7" + struct.pack("<H", 512) + collation
    column += b_varchar("ServerName")
    out = b"\x81" + struct.pack("<H", 1) + column
    count = 0
    if name is not False:
        value = b"\xff\xff" if name is None else struct.pack("<H", len(ucs2(name))) + ucs2(name)
        out += b"\xd1" + value
        count = 1
    return out + done(0x10, count)


def statement_path(sql):
    found = re.search(r"DISK\s*=\s*'((?:[^']|'')*)'", sql, re.IGNORECASE)
    return found.group(1).replace("''", "'") if found else None


def read_backup(path, verb, answer):
    """The answer to a statement that reads a backup file: the given one, or the server's error."""
    try:
        with open(path, "rb") as source:
            head = source.read(len(BACKUP_MAGIC))
    except (OSError, TypeError):
        return (error(3201, "Cannot open backup device '%s'. Operating system error 2(The system cannot find the file specified.)." % path)
                + error(3013, "%s is terminating abnormally." % verb) + done(0x02))
    if head != BACKUP_MAGIC:
        return (error(3241, "The media family on device '%s' is incorrectly formed. SQL Server cannot process this media family." % path)
                + error(3013, "%s is terminating abnormally." % verb) + done(0x02))
    return answer


class Handler(socketserver.BaseRequestHandler):
    def read_packet(self):
        """A whole message: its type and its payload, the packets joined."""
        payload, kind = b"", None
        while True:
            header = self.recv_exactly(8)
            if header is None:
                return None, None
            kind, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
            payload += self.recv_exactly(length - 8) or b""
            if status & 0x01:
                return kind, payload

    def recv_exactly(self, size):
        data = b""
        while len(data) < size:
            chunk = self.request.recv(size - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def send(self, kind, payload):
        packet_id = 1
        chunk = PACKET_SIZE - 8
        while True:
            part, payload = payload[:chunk], payload[chunk:]
            status = 0x01 if not payload else 0x00
            self.request.sendall(struct.pack(">BBHHBB", kind, status, len(part) + 8, 0, packet_id, 0) + part)
            packet_id = (packet_id + 1) % 256
            if not payload:
                return

    def handle(self):
        options = self.server.options
        kind, payload = self.read_packet()
        if kind != 0x12:
            return
        # PRELOGIN: version, no encryption, no instance, no thread id, no MARS.
        data = [struct.pack(">IH", 0x0F000000, 0), b"\x02", b"\x00", b"", b"\x00"]
        offset = 5 * 5 + 1
        table, body = b"", b""
        for token, value in enumerate(data):
            table += struct.pack(">BHH", token, offset + len(body), len(value))
            body += value
        self.send(0x04, table + b"\xff" + body)

        kind, payload = self.read_packet()
        if kind != 0x10:
            return
        version = struct.unpack("<I", payload[4:8])[0]
        self.server.log({"login": {"integrated": bool(payload[25] & 0x80), "tds": "%08x" % version}})
        if options.refuse_login:
            self.send(0x04, error(18456, "Login failed for user 'VH6\\tester'.") + done(0x02, 0, 0))
            return
        tds = struct.pack(">I", version)
        login_ack = struct.pack("<B", 1) + tds + b_varchar("Microsoft SQL Server") + b"\x0f\x00\x07\xd0"
        reply = env_change(1, "master", "master")
        reply += b"\xad" + struct.pack("<H", len(login_ack)) + login_ack
        reply += env_change(4, str(PACKET_SIZE), str(PACKET_SIZE))
        self.send(0x04, reply + done())

        while True:
            kind, payload = self.read_packet()
            if kind is None:
                return
            if kind == 0x06:  # attention out of turn
                self.send(0x04, done(0x20))
                continue
            if kind != 0x01:
                self.send(0x04, error(8009, "Only SQL batches are understood here.") + done(0x02))
                continue
            headers = struct.unpack("<I", payload[:4])[0] if version >= 0x72000000 else 0
            sql = payload[headers:].decode("utf-16-le")
            self.server.log({"batch": sql})
            if options.slow and self.wait_for_attention(options.slow):
                self.send(0x04, done(0x20))
                continue
            self.send(0x04, self.run(sql))

    def wait_for_attention(self, seconds):
        ready, _, _ = select.select([self.request], [], [], seconds)
        if not ready:
            return False
        kind, _ = self.read_packet()
        return kind == 0x06

    def run(self, sql):
        options = self.server.options
        text = sql.strip()
        upper = text.upper()
        if upper.startswith("SELECT") and "SERVERNAME" in upper:
            if options.no_row:
                return server_name_result(False)
            answer = server_name_result(None if options.null_name else options.server_name)
            if options.late_error:
                # The row, then an error in a later result of the same batch.
                answer = (answer[:-13] + done(0x11, 1) + error(50000, "A later statement of the batch failed.")
                          + done(0x02))
            return answer
        if upper.startswith("BACKUP DATABASE"):
            path = statement_path(text)
            database = re.match(r"BACKUP DATABASE\s+(.*?)\s+TO\s+DISK", text, re.IGNORECASE | re.DOTALL)
            try:
                with open(path, "wb") as out:
                    out.write(BACKUP_MAGIC + (database.group(1) if database else "").encode() + b"\n")
            except (OSError, TypeError):
                return (error(3201, "Cannot open backup device '%s'. Operating system error 5(Access is denied.)." % path)
                        + error(3013, "BACKUP DATABASE is terminating abnormally.") + done(0x02))
            return (info(4035, "Processed 360 pages for database 'wquenlo', file 'wquenlo_data' on file 1.")
                    + info(3014, "BACKUP DATABASE successfully processed 362 pages in 0.052 seconds (54.321 MB/sec).")
                    + done())
        if upper.startswith("RESTORE VERIFYONLY"):
            return read_backup(statement_path(text), "VERIFY DATABASE",
                               info(3262, "The backup set on file 1 is valid.") + done())
        if upper.startswith("RESTORE DATABASE"):
            return read_backup(statement_path(text), "RESTORE DATABASE",
                               info(4035, "Processed 360 pages for database 'wquenlo', file 'wquenlo_data' on file 1.")
                               + info(3014, "RESTORE DATABASE successfully processed 362 pages in 0.061 seconds (46.283 MB/sec).")
                               + done())
        return done()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, options):
        super().__init__(("127.0.0.1", 0), Handler)
        self.options = options
        self.lock = threading.Lock()

    def log(self, entry):
        with self.lock, open(self.options.log, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")


def der(tag, content):
    length = len(content)
    if length < 0x80:
        encoded = bytes([length])
    else:
        raw = length.to_bytes((length.bit_length() + 7) // 8, "big")
        encoded = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + encoded + content


def der_int(value):
    return der(0x02, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big"))


def der_string(text):
    return der(0x1B, text.encode())


def write_ccache(path, realm, host, port):
    """An MIT credential cache holding a service ticket for the test server, so that the
    driver's integrated login builds its token without asking any KDC."""
    service = ["MSSQLSvc", "%s:%d" % (host, port)]
    principal_name = der(0x30, der(0xA0, der_int(2)) + der(0xA1, der(0x30, b"".join(der_string(s) for s in service))))
    encrypted = der(0x30, der(0xA0, der_int(18)) + der(0xA1, der_int(1)) + der(0xA2, der(0x04, os.urandom(128))))
    ticket = der(0x61, der(0x30, der(0xA0, der_int(5)) + der(0xA1, der_string(realm))
                           + der(0xA2, principal_name) + der(0xA3, encrypted)))

    def counted(data):
        return struct.pack(">I", len(data)) + data

    def principal(kind, components):
        return struct.pack(">II", kind, len(components)) + counted(realm.encode()) + b"".join(
            counted(c.encode()) for c in components)

    client = principal(1, ["tester"])
    now = int(time.time())
    credential = client + principal(2, service)
    credential += struct.pack(">HH", 18, 0)[:2] + counted(os.urandom(32))
    credential += struct.pack(">IIII", now - 60, now - 60, now + 86400, now + 86400)
    credential += b"\x00" + struct.pack(">I", 0x40E00000) + struct.pack(">I", 0) + struct.pack(">I", 0)
    credential += counted(ticket) + counted(b"")
    with open(path, "wb") as out:
        out.write(struct.pack(">HH", 0x0504, 0) + client + credential)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("--server-name", default="TESTSRV\\SQLEXPRESS")
    parser.add_argument("--null-name", action="store_true")
    parser.add_argument("--no-row", action="store_true")
    parser.add_argument("--late-error", action="store_true")
    parser.add_argument("--refuse-login", action="store_true")
    parser.add_argument("--slow", type=float, default=0)
    parser.add_argument("--ccache")
    parser.add_argument("--realm", default="VH6TEST.LOCAL")
    parser.add_argument("--host", default="localhost")
    options = parser.parse_args()
    server = Server(options)
    port = server.server_address[1]
    if options.ccache:
        write_ccache(options.ccache, options.realm, options.host, port)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(port, flush=True)
    sys.stdin.read()
    server.shutdown()


main()
