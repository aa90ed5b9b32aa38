"""An independent WebSocket peer for the socket's tests: Python's websockets server.

It is strict about masking, UTF-8 and close codes. It prints "PORT <n>" once listening and
"CLOSED <code> <reason>" for every connection that ends (the close the client sent).

Paths:
  /            echo every message as it arrived
  /close       close at once with 1001 "bye"
  /ping        ping the client with b"py", send "pong ok" once the pong is back, then echo
  /echo-test   send a text and a binary message, check that both come back unchanged,
               then close with 4001 "done" (4002 and the reason when they do not)
"""
import asyncio
import sys

import websockets


async def handler(ws, path):
    try:
        if path == "/close":
            await ws.close(1001, "bye")
            return
        if path == "/ping":
            waiter = await ws.ping(b"py")
            await waiter
            await ws.send("pong ok")
        if path == "/echo-test":
            text, data = "h\u00e9llo \U0001F600", bytes([0, 255, 1, 254])
            await ws.send(text)
            await ws.send(data)
            first = await ws.recv()
            second = await ws.recv()
            if first == text and second == data:
                await ws.close(4001, "done")
            else:
                await ws.close(4002, "echo differs")
            return
        async for message in ws:
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass
    finally:
        await ws.wait_closed()
        print(f"CLOSED {ws.close_code} {ws.close_reason}", flush=True)


async def main():
    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None, ping_interval=None,
                                subprotocols=["chat"], compression=None) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"PORT {port}", flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
