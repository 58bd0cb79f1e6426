"""A local engine server written with Python's websockets package, apart from
the client's WebSocket library: it takes one exchange as the sherpa-onnx
server does (binary pieces until the payload is whole, one JSON reply, then
"Done") and reports what it received.

    python3 ws_engine_peer.py PORT_FILE REPORT_FILE TEXT

Writes its port to PORT_FILE once it listens; REPORT_FILE gets a JSON object
("sizes" of the binary messages, the payload's "rate" and "count", the "last"
message, the client's "user_agent" and "path"), REPORT_FILE.bin the payload.
"""
import asyncio
import json
import struct
import sys

import websockets


async def main():
    port_file, report_file, text = sys.argv[1:4]
    done = asyncio.get_running_loop().create_future()

    async def handler(ws, path=None):
        sizes, payload = [], b""
        while len(payload) < 8 or len(payload) < 8 + struct.unpack("<I", payload[4:8])[0]:
            message = await ws.recv()
            sizes.append(len(message))
            payload += message
        await ws.send(json.dumps({"text": text, "tokens": [], "timestamps": []}))
        last = await ws.recv()
        rate, count = struct.unpack("<II", payload[:8])
        with open(report_file + ".bin", "wb") as f:
            f.write(payload)
        with open(report_file, "w") as f:
            json.dump({"sizes": sizes, "rate": rate, "count": count, "last": last,
                       "user_agent": ws.request_headers.get("User-Agent"), "path": ws.path}, f)
        done.set_result(True)

    async with websockets.serve(handler, "127.0.0.1", 0) as server:
        with open(port_file, "w") as f:
            f.write(str(server.sockets[0].getsockname()[1]))
        await asyncio.wait_for(done, 60)


asyncio.run(main())
