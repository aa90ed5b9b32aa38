"""A speech service that answers the authentication frame with a fixed run of replies: a refused
authentication result, a text that is not JSON, a recognition reply without "bodyLength" (no
record can be made of it) and a final recognition reply. Prints "listening 127.0.0.1:PORT" once it
accepts connections; runs until terminated."""
import asyncio
import json

import websockets


def reply(cmd, content, **extra):
    message = {"cmd": cmd, "flags": 16, "sessionId": 0 if cmd != 27 else 100,
               "body": {"content": json.dumps(content)}}
    message.update(extra)
    return json.dumps(message)


REPLIES = [
    reply(27, {"code": 8001, "messageId": "1008"}),
    "this is not JSON",
    reply(26, {"code": 0, "messageId": "1008", "transcript": "lost"}),
    reply(26, {"code": 0, "messageId": "1008", "transcript": "done.", "completed": "1"}, bodyLength=60),
]


async def handler(socket, path=None):
    await socket.recv()  # the authentication frame
    for text in REPLIES:
        await socket.send(text)
    await socket.wait_closed()


async def main():
    async with websockets.serve(handler, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"listening 127.0.0.1:{port}", flush=True)
        await asyncio.Future()


asyncio.run(main())
