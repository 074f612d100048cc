// A Socket.IO v4 server on loopback for the tests and benchmarks. Every event it receives is
// recorded as one JSON line in RECORD_FILE (or on stdout):
//   {"type":"event","event":"agentdata","args":[{...}],"ack":true,"t":1765870149123}
// plus {"type":"listening"}, {"type":"connect"} and {"type":"disconnect","reason":"..."} lines.
//
// Environment:
//   PORT            port on 127.0.0.1 (required)
//   RECORD_FILE     where the JSON lines go (stdout when unset)
//   RECORD=0        record nothing but connects (for benchmarks)
//   ACK_MODE        "ack" (default): acknowledge at once with "ok"; "none": never acknowledge;
//                   "delay:<ms>": acknowledge after <ms> milliseconds
//   REFUSE=1        refuse every namespace connection (the client gets a connect error)
//   PING_INTERVAL, PING_TIMEOUT  Engine.IO heartbeat settings in milliseconds
//   MAX_PAYLOAD     largest packet accepted, in bytes (the server's maxHttpBufferSize)
//   TRANSPORTS      "polling", "websocket" or "polling,websocket" (the default): what the server
//                   accepts; the upgrade is offered when both are
//   UPGRADE_DROP    "websocket": cut every WebSocket request before its handshake (a gateway
//                   without WebSocket); "all": destroy every TCP connection of the client as the
//                   upgrade probe arrives
// Every finished upgrade is recorded as {"type":"upgrade","transport":"websocket"}.
// Signals:
//   SIGUSR1         disconnect every client through Socket.IO (close packet, then close frame)
//   SIGUSR2         destroy every client's TCP connection without a word
//   SIGTERM/SIGINT  exit
"use strict";
const fs = require("fs");
const http = require("http");
const { Server } = require("socket.io");

const port = Number(process.env.PORT);
if (!port) {
    console.error("PORT is required");
    process.exit(2);
}
const recordAll = process.env.RECORD !== "0";
const out = process.env.RECORD_FILE ? fs.openSync(process.env.RECORD_FILE, "a") : 1;
function record(line) {
    line.t = Date.now();
    fs.writeSync(out, JSON.stringify(line) + "\n");
}

const ackMode = process.env.ACK_MODE || "ack";
const ackDelay = ackMode.startsWith("delay:") ? Number(ackMode.slice(6)) : 0;
const options = {
    transports: (process.env.TRANSPORTS || "polling,websocket").split(","),
};
if (process.env.PING_INTERVAL) options.pingInterval = Number(process.env.PING_INTERVAL);
if (process.env.PING_TIMEOUT) options.pingTimeout = Number(process.env.PING_TIMEOUT);
if (process.env.MAX_PAYLOAD) options.maxHttpBufferSize = Number(process.env.MAX_PAYLOAD);

const httpServer = http.createServer();
const io = new Server(httpServer, options);
const rawSockets = new Set();
httpServer.on("connection", (s) => {
    rawSockets.add(s);
    s.on("close", () => rawSockets.delete(s));
});

if (process.env.REFUSE === "1") {
    io.use((socket, next) => next(new Error("refused by test server")));
}

const upgradeDrop = process.env.UPGRADE_DROP || "";
io.engine.on("connection", (engineSocket) => {
    engineSocket.on("upgrading", (transport) => {
        if (upgradeDrop === "all") {
            for (const s of rawSockets) s.destroy();
        }
    });
    engineSocket.on("upgrade", (transport) => record({ type: "upgrade", transport: transport.name }));
});

if (upgradeDrop === "websocket") {
    // a gateway that lets no WebSocket through: the upgrade request is cut before the probe
    httpServer.prependListener("upgrade", (req, socket) => socket.destroy());
}

io.on("connection", (socket) => {
    record({ type: "connect", id: socket.id });
    socket.on("disconnect", (reason) => record({ type: "disconnect", reason }));
    socket.onAny((event, ...args) => {
        let ack = null;
        if (args.length && typeof args[args.length - 1] === "function") {
            ack = args.pop();
        }
        if (recordAll) {
            record({ type: "event", event, args, ack: ack !== null });
        }
        if (!ack || ackMode === "none") return;
        if (ackDelay > 0) {
            setTimeout(() => ack("ok"), ackDelay);
        } else {
            ack("ok");
        }
    });
});

process.on("SIGUSR1", () => io.disconnectSockets(true));
process.on("SIGUSR2", () => {
    for (const s of rawSockets) s.destroy();
});
process.on("SIGTERM", () => process.exit(0));
process.on("SIGINT", () => process.exit(0));

httpServer.listen(port, "127.0.0.1", () => record({ type: "listening", port }));
