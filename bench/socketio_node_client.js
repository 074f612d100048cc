// The reference client's side of bench/socketio_emit_bench: `window` concurrent senders each emit
// "agentdata" with an acknowledgement and wait for it, `count` emits in all. Prints one JSON line
// {"acks": n, "seconds": s}.
//   node socketio_node_client.js <url> <count> <window> <payload file>
"use strict";
const fs = require("fs");
const path = require("path");
const { io } = require(path.join(__dirname, "..", "tests", "peers", "node_modules", "socket.io-client"));

const [url, countText, windowText, payloadFile] = process.argv.slice(2);
const count = Number(countText);
const window = Number(windowText);
const payload = JSON.parse(fs.readFileSync(payloadFile, "utf8"));

// The default negotiation (polling, then the upgrade); the measurement starts on the WebSocket.
const socket = io(url, { reconnection: false });
socket.on("connect_error", (e) => {
    console.error("connect error:", e.message);
    process.exit(1);
});
socket.on("connect", async () => {
    if (socket.io.engine.transport.name !== "websocket") {
        await new Promise((resolve) => socket.io.engine.once("upgrade", resolve));
    }
    let started = 0;
    let acks = 0;
    const begin = process.hrtime.bigint();
    const sender = async () => {
        while (started < count) {
            started++;
            await socket.timeout(10000).emitWithAck("agentdata", payload);
            acks++;
        }
    };
    await Promise.all(Array.from({ length: window }, sender));
    const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
    console.log(JSON.stringify({ acks, seconds }));
    socket.close();
    process.exit(0);
});
