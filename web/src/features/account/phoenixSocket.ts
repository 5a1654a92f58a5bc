import { Socket } from "phoenix";
import {
  HEARTBEAT_INTERVAL_MS,
  PUSH_TIMEOUT_MS,
  RECONNECT_SCHEDULE_MS,
  REJOIN_SCHEDULE_MS,
  scheduleDelay,
  type SocketFactory,
} from "./realtimeConnection";

// The production socket: the phoenix client with the "2.0.0" serializer. The connection decides
// when to reconnect and rejoin, so the client's own retries are switched off as soon as a socket
// closes or a join is refused (the socket is dropped, the channel left); the schedules are still
// handed over so that anything the client retries on its own keeps to the same pace.

export const phoenixSocketFactory: SocketFactory = (url, params, handlers) => {
  const socket = new Socket(url, {
    params: { token: params.token },
    vsn: "2.0.0",
    heartbeatIntervalMs: HEARTBEAT_INTERVAL_MS,
    timeout: PUSH_TIMEOUT_MS,
    reconnectAfterMs: (tries: number) => scheduleDelay(RECONNECT_SCHEDULE_MS, tries),
    rejoinAfterMs: (tries: number) => scheduleDelay(REJOIN_SCHEDULE_MS, tries),
  });
  socket.onOpen(() => handlers.onOpen());
  socket.onClose((event: unknown) => {
    const code = typeof event === "object" && event !== null && "code" in event ? Number((event as { code: unknown }).code) : 0;
    handlers.onClose(code);
  });
  socket.connect();
  return {
    join(topic, payload, channelHandlers) {
      const channel = socket.channel(topic, payload as object);
      const knownEvents = ["patch", "saved", "snapshot", "delta", "room", "event", "session_terminated"];
      for (const event of knownEvents) channel.on(event, (message: unknown) => channelHandlers.onEvent(event, message));
      channel
        .join(PUSH_TIMEOUT_MS)
        .receive("ok", (response: unknown) => channelHandlers.onJoined(response))
        .receive("error", (response: { reason?: unknown } | undefined) =>
          channelHandlers.onRefused(typeof response?.reason === "string" ? response.reason : "unavailable"),
        )
        .receive("timeout", () => channelHandlers.onRefused("timeout"));
      return {
        push(event, message, timeoutMs, onReply) {
          channel
            .push(event, message as object, timeoutMs)
            .receive("ok", (response: unknown) => onReply({ status: "ok", response }))
            .receive("error", (response: { code?: unknown } | undefined) =>
              onReply({ status: "error", code: typeof response?.code === "string" ? response.code : "ERROR", response }),
            )
            .receive("timeout", () => onReply({ status: "offline" }));
        },
        leave() {
          channel.leave();
        },
      };
    },
    close() {
      socket.disconnect();
    },
  };
};
