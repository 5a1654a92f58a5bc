import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BACKGROUND_GRACE_MS,
  PUSH_TIMEOUT_MS,
  RealtimeConnection,
  socketUrlOf,
  type ChannelHandlers,
  type PushReply,
  type SocketHandlers,
} from "./realtimeConnection";

/** A socket factory whose sockets the test opens, closes and answers by hand. */
function fakeSockets() {
  const sockets: FakeSocket[] = [];
  interface FakeSocket {
    readonly url: string;
    readonly token: string;
    readonly handlers: SocketHandlers;
    closed: boolean;
    joins: { topic: string; payload: unknown; handlers: ChannelHandlers; left: boolean; pushes: { event: string; onReply: (reply: PushReply) => void }[] }[];
  }
  const factory = (url: string, params: { token: string }, handlers: SocketHandlers) => {
    const socket: FakeSocket = { url, token: params.token, handlers, closed: false, joins: [] };
    sockets.push(socket);
    return {
      join(topic: string, payload: unknown, channelHandlers: ChannelHandlers) {
        const join = { topic, payload, handlers: channelHandlers, left: false, pushes: [] as FakeSocket["joins"][number]["pushes"] };
        socket.joins.push(join);
        return {
          push: (event: string, _payload: unknown, _timeout: number, onReply: (reply: PushReply) => void) => join.pushes.push({ event, onReply }),
          leave: () => (join.left = true),
        };
      },
      close: () => (socket.closed = true),
    };
  };
  const last = () => sockets[sockets.length - 1]!;
  const lastJoin = () => last().joins[last().joins.length - 1]!;
  return { factory, sockets, last, lastJoin };
}

const SESSION = { token: "tok", userId: "u1" };
const WANTED = { syncActive: true, baseUrl: "http://127.0.0.1:8080", foreground: true, session: SESSION };

function setup() {
  const fake = fakeSockets();
  const verifySession = vi.fn();
  const onSessionTerminated = vi.fn();
  const connection = new RealtimeConnection({ factory: fake.factory, joinPayload: () => ({ deviceId: "d1" }), verifySession, onSessionTerminated });
  const joined = () => {
    fake.last().handlers.onOpen();
    fake.lastJoin().handlers.onJoined({});
  };
  return { ...fake, connection, verifySession, onSessionTerminated, joined };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("socketUrlOf", () => {
  it.each([
    ["https://sync.example.org/v1", "wss://sync.example.org/socket"],
    ["http://127.0.0.1:8080/", "ws://127.0.0.1:8080/socket"],
  ])("%s → %s", (base, url) => {
    expect(socketUrlOf(base)).toBe(url);
  });
});

describe("RealtimeConnection", () => {
  it.each([
    ["sync is off", { syncActive: false }],
    ["no server is configured", { baseUrl: "" }],
    ["nobody is signed in", { session: null }],
    ["the app is in the background", { foreground: false }],
  ])("stays off while %s", (_name, change) => {
    const { connection, sockets } = setup();
    connection.update({ ...WANTED, ...change });
    expect(connection.status).toBe("off");
    expect(sockets).toEqual([]);
  });

  it("connects with the token and joins the user's topic", () => {
    const { connection, last, lastJoin, joined } = setup();
    connection.update(WANTED);
    expect(connection.status).toBe("connecting");
    expect(last()).toMatchObject({ url: "ws://127.0.0.1:8080/socket", token: "tok" });
    joined();
    expect(lastJoin()).toMatchObject({ topic: "user:u1", payload: { deviceId: "d1" } });
    expect(connection.status).toBe("joined");
  });

  it("keeps the channel through a short trip to the background and closes it after the grace", async () => {
    const { connection, sockets, joined } = setup();
    connection.update(WANTED);
    joined();

    connection.update({ foreground: false });
    await vi.advanceTimersByTimeAsync(BACKGROUND_GRACE_MS - 1);
    connection.update({ foreground: true });
    await vi.advanceTimersByTimeAsync(BACKGROUND_GRACE_MS);
    expect(connection.status).toBe("joined");
    expect(sockets).toHaveLength(1);

    connection.update({ foreground: false });
    await vi.advanceTimersByTimeAsync(BACKGROUND_GRACE_MS);
    expect(connection.status).toBe("off");
    expect(sockets[0]?.closed).toBe(true);

    connection.update({ foreground: true });
    expect(sockets).toHaveLength(2);
    joined();
    expect(connection.status).toBe("joined");
  });

  it.each([
    ["an abnormal close", 1006, [1_000, 2_000, 5_000, 10_000, 30_000, 30_000]],
    ["a clean close", 1000, [1_000, 2_000, 5_000, 10_000, 10_000]],
  ])("reconnects after %s on its schedule", async (_name, code, delays) => {
    const { connection, sockets, last } = setup();
    connection.update(WANTED);
    for (const [attempt, delay] of delays.entries()) {
      last().handlers.onClose(code);
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(sockets).toHaveLength(attempt + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(sockets).toHaveLength(attempt + 2);
    }
  });

  it("asks for the session to be checked when a socket closes before joining", () => {
    const { connection, last, joined, verifySession } = setup();
    connection.update(WANTED);
    last().handlers.onClose(1006);
    expect(verifySession).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1_000);
    joined();
    last().handlers.onClose(1006);
    expect(verifySession).toHaveBeenCalledTimes(1);
  });

  it.each(["unavailable", "too_many_sockets"])("rejoins after a %s refusal at 1, 2, 5, then 10 s", async (reason) => {
    const { connection, last } = setup();
    connection.update(WANTED);
    last().handlers.onOpen();
    for (const [attempt, delay] of [1_000, 2_000, 5_000, 10_000, 10_000].entries()) {
      last().joins[attempt]!.handlers.onRefused(reason);
      expect(last().joins[attempt]!.left).toBe(true);
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(last().joins).toHaveLength(attempt + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(last().joins).toHaveLength(attempt + 2);
    }
    expect(connection.status).toBe("connecting");
  });

  it.each([
    ["unauthorized", 1],
    ["forbidden", 0],
  ])("closes on a %s refusal and stays refused", async (reason, verifications) => {
    const { connection, sockets, last, lastJoin, verifySession } = setup();
    connection.update(WANTED);
    last().handlers.onOpen();
    lastJoin().handlers.onRefused(reason);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(connection.status).toBe("refused");
    expect(sockets).toHaveLength(1);
    expect(sockets[0]?.closed).toBe(true);
    expect(verifySession).toHaveBeenCalledTimes(verifications);

    connection.update({ session: { token: "tok-2", userId: "u1" } });
    expect(sockets).toHaveLength(2);
  });

  it("goes off when signed out", () => {
    const { connection, sockets, joined } = setup();
    connection.update(WANTED);
    joined();
    connection.update({ session: null });
    expect(connection.status).toBe("off");
    expect(sockets[0]?.closed).toBe(true);
  });

  it("adds each feature's join extras, made afresh for every join, until taken out", () => {
    const { connection, last, lastJoin } = setup();
    let seq = 1;
    const remove = connection.addJoinExtras("sync", () => ({ protocol: 3, sinceSeq: seq }));
    connection.update(WANTED);
    last().handlers.onOpen();
    expect(lastJoin().payload).toEqual({ deviceId: "d1", sync: { protocol: 3, sinceSeq: 1 } });
    seq = 7;
    lastJoin().handlers.onRefused("unavailable");
    vi.advanceTimersByTime(1_000);
    expect(lastJoin().payload).toEqual({ deviceId: "d1", sync: { protocol: 3, sinceSeq: 7 } });
    remove();
    lastJoin().handlers.onRefused("unavailable");
    vi.advanceTimersByTime(2_000);
    expect(lastJoin().payload).toEqual({ deviceId: "d1" });
  });

  it("hands session_terminated to the account and other events to listeners", () => {
    const { connection, lastJoin, joined, onSessionTerminated } = setup();
    const patches: unknown[] = [];
    connection.on("patch", (payload) => patches.push(payload));
    connection.update(WANTED);
    joined();
    lastJoin().handlers.onEvent("patch", { a: 1 });
    lastJoin().handlers.onEvent("session_terminated", { reason: "revoked" });
    expect(patches).toEqual([{ a: 1 }]);
    expect(onSessionTerminated).toHaveBeenCalledWith("revoked");
  });

  it("answers a push with its reply, offline after 10 s without one, and offline when not joined", async () => {
    const { connection, lastJoin, joined } = setup();
    await expect(connection.push("op", {})).resolves.toEqual({ status: "offline" });
    connection.update(WANTED);
    joined();

    const answered = connection.push("op", { opId: "o1" });
    const unanswered = connection.push("ops", []);
    await vi.advanceTimersByTimeAsync(0);
    lastJoin().pushes[0]!.onReply({ status: "error", code: "RATE_LIMITED", response: {} });
    await expect(answered).resolves.toMatchObject({ status: "error", code: "RATE_LIMITED" });

    await vi.advanceTimersByTimeAsync(PUSH_TIMEOUT_MS);
    await expect(unanswered).resolves.toEqual({ status: "offline" });
  });

  it("holds the 19th main-lane push of a window but not signal-lane ones", async () => {
    const { connection, lastJoin, joined } = setup();
    connection.update(WANTED);
    joined();
    for (let i = 0; i < 19; i++) void connection.push("op", { i });
    for (let i = 0; i < 3; i++) void connection.push("op", { i }, { lane: "signal" });
    await vi.advanceTimersByTimeAsync(0);
    expect(lastJoin().pushes).toHaveLength(21);
    await vi.advanceTimersByTimeAsync(10_050);
    expect(lastJoin().pushes).toHaveLength(22);
  });
});
