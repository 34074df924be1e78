#!/usr/bin/env python3
"""A file server on 127.0.0.1 that behaves like a headset's Wi-Fi link.

Every request/response turn and every new connection costs a round trip
(--turn-ms, 20 by default); all connections share one bandwidth budget
(--mbit, 100 by default); with --dropout EVERY:FOR nothing at all moves for FOR
seconds every EVERY seconds, counted from the start of this process (bytes
wait, as they would in a real drop-out; nothing is lost).

It serves the files given with --file under their base names, with HTTP/1.1
keep-alive and byte ranges (206, 416). Two query keys make it misbehave, for
the client under test only:
  stall_at=N   a request without a Range header sends N bytes of the body and
               then nothing more, keeping the connection open (a stalled link);
  range_max=N  a ranged request for more than N bytes is answered 503.

Prints "PORT n" once listening and serves until it is killed.

  python3 bench/link_sim.py --file /tmp/a.bin --dropout 30:6
  curl -o /tmp/out.bin http://127.0.0.1:PORT/a.bin
"""

import argparse
import asyncio
import os
import time
import urllib.parse

CHUNK = 64 * 1024


class Link:
    """The shared budget and the drop-out schedule."""

    def __init__(self, mbit, turn, dropout):
        self.rate = mbit * 1e6 / 8.0  # bytes a second
        self.turn = turn
        self.every, self.length = dropout
        self.start = time.monotonic()
        self.next_free = self.start
        # Timers wake a little late; this much credit keeps the rate exact.
        self.credit = 0.005

    def down_for(self):
        """Seconds until the link is up again (0 while it is up)."""
        if self.every <= 0:
            return 0.0
        t = time.monotonic() - self.start
        k = int(t // self.every)
        if k >= 1 and t - k * self.every < self.length:
            return k * self.every + self.length - t
        return 0.0

    async def up(self):
        while True:
            wait = self.down_for()
            if wait <= 0:
                return
            await asyncio.sleep(wait)

    async def round_trip(self):
        await self.up()
        await asyncio.sleep(self.turn)
        await self.up()

    async def send(self, writer, data):
        await self.up()
        now = time.monotonic()
        start = max(now - self.credit, self.next_free)
        self.next_free = start + len(data) / self.rate
        if self.next_free > now:
            await asyncio.sleep(self.next_free - now)
        writer.write(data)
        await writer.drain()


async def read_head(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _version = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return method, target, headers


def parse_range(value, size):
    """(first, last) of a "bytes=a-b" or "bytes=a-" header, None if unusable."""
    if not value.startswith("bytes="):
        return None
    first, _, last = value[6:].partition("-")
    try:
        first = int(first)
        last = int(last) if last else size - 1
    except ValueError:
        return None
    return first, min(last, size - 1)


async def answer(writer, link, status, reason, headers, body=b""):
    lines = [f"HTTP/1.1 {status} {reason}"] + [f"{k}: {v}" for k, v in headers] + ["", ""]
    await link.send(writer, "\r\n".join(lines).encode("latin-1") + body)


async def send_file(writer, link, path, first, last, stall_at):
    sent = 0
    with open(path, "rb") as f:
        f.seek(first)
        left = last - first + 1
        while left > 0:
            if stall_at is not None and sent >= stall_at:
                return False
            n = min(CHUNK, left)
            if stall_at is not None:
                n = min(n, stall_at - sent)
            data = f.read(n)
            if not data:
                return False
            await link.send(writer, data)
            sent += len(data)
            left -= len(data)
    return True


async def serve_one(reader, writer, link, files):
    method, target, headers = await read_head(reader)
    await link.round_trip()
    url = urllib.parse.urlsplit(target)
    query = dict(urllib.parse.parse_qsl(url.query))
    path = files.get(os.path.basename(url.path))
    if method != "GET" or path is None:
        await answer(writer, link, 404, "Not Found", [("Content-Length", "0")])
        return True
    size = os.path.getsize(path)
    common = [("Content-Type", "application/octet-stream"), ("Accept-Ranges", "bytes")]
    if "range" in headers:
        span = parse_range(headers["range"], size)
        if span is None or span[0] >= size:
            await answer(writer, link, 416, "Range Not Satisfiable",
                         common + [("Content-Range", f"bytes */{size}"), ("Content-Length", "0")])
            return True
        first, last = span
        if "range_max" in query and last - first + 1 > int(query["range_max"]):
            await answer(writer, link, 503, "Service Unavailable", [("Content-Length", "4")], b"busy")
            return True
        await answer(writer, link, 206, "Partial Content",
                     common + [("Content-Range", f"bytes {first}-{last}/{size}"),
                               ("Content-Length", str(last - first + 1))])
        return await send_file(writer, link, path, first, last, None)
    stall_at = int(query["stall_at"]) if "stall_at" in query else None
    await answer(writer, link, 200, "OK", common + [("Content-Length", str(size))])
    if not await send_file(writer, link, path, 0, size - 1, stall_at):
        # Stalled: hold the connection until the client gives up on it.
        await reader.read()
        return False
    return True


async def connection(reader, writer, link, files):
    try:
        await link.round_trip()  # the new connection's own turn
        while True:
            if not await serve_one(reader, writer, link, files):
                break
    except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--file", action="append", default=[], help="a file to serve under its base name")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--turn-ms", type=float, default=20.0, help="round trip of a request and of a connection")
    parser.add_argument("--mbit", type=float, default=100.0, help="bandwidth shared by all connections")
    parser.add_argument("--dropout", default="", help="EVERY:FOR seconds of no traffic at all, e.g. 30:6")
    args = parser.parse_args()
    dropout = (0.0, 0.0)
    if args.dropout:
        every, length = args.dropout.split(":")
        dropout = (float(every), float(length))
    files = {os.path.basename(p): p for p in args.file}
    link = Link(args.mbit, args.turn_ms / 1000.0, dropout)
    server = await asyncio.start_server(lambda r, w: connection(r, w, link, files), "127.0.0.1", args.port,
                                        limit=64 * 1024)
    print(f"PORT {server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
