"""A local SMTP sink for tests: accepts every message on 127.0.0.1 and keeps it in a folder.

Usage: smtp_sink.py FOLDER   -- prints the port it listens on, then serves until stdin closes.
"""
import asyncio
import os
import sys


async def serve(folder):
    count = 0

    async def session(reader, writer):
        nonlocal count

        def reply(line):
            writer.write(line.encode() + b"\r\n")

        reply("220 sink ready")
        await writer.drain()
        recipients, sender = [], None
        while True:
            line = await reader.readline()
            if not line:
                break
            command = line.decode("latin-1").strip()
            verb = command[:4].upper()
            if verb in ("EHLO", "HELO"):
                reply("250-sink" if verb == "EHLO" else "250 sink")
                if verb == "EHLO":
                    reply("250 8BITMIME")
            elif verb == "MAIL":
                sender, recipients = command[10:].strip(), []
                reply("250 ok")
            elif verb == "RCPT":
                recipients.append(command[8:].strip())
                reply("250 ok")
            elif verb == "DATA":
                reply("354 go ahead")
                await writer.drain()
                data = bytearray()
                while True:
                    chunk = await reader.readline()
                    if chunk in (b".\r\n", b".\n", b""):
                        break
                    if chunk.startswith(b".."):
                        chunk = chunk[1:]
                    data += chunk
                count += 1
                path = os.path.join(folder, "message-%d.eml" % count)
                with open(path + ".tmp", "wb") as out:
                    out.write(b"X-Envelope-From: " + sender.encode() + b"\r\n")
                    out.write(b"X-Envelope-To: " + ", ".join(recipients).encode() + b"\r\n")
                    out.write(bytes(data))
                os.rename(path + ".tmp", path)
                reply("250 queued")
            elif verb == "QUIT":
                reply("221 bye")
                await writer.drain()
                break
            else:
                reply("250 ok")
            await writer.drain()
        writer.close()

    server = await asyncio.start_server(session, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


asyncio.run(serve(sys.argv[1]))
