import { describe, expect, it, vi } from "vitest";
import { appJotaiStore } from "../store";
import { startRootServices, type RootService } from "./services";

function recordingService(name: string, log: string[], failsToStart = false): RootService {
  return {
    name,
    start: () => {
      if (failsToStart) throw new Error(`${name} is broken`);
      log.push(`start ${name}`);
      return () => void log.push(`stop ${name}`);
    },
  };
}

describe("startRootServices", () => {
  it("starts the services in order and stops them in reverse", () => {
    const log: string[] = [];
    const stop = startRootServices(appJotaiStore, ["clock", "account", "sync"].map((name) => recordingService(name, log)));
    stop();
    expect(log).toEqual(["start clock", "start account", "start sync", "stop sync", "stop account", "stop clock"]);
  });

  it("goes on past a service that fails to start, and has nothing of it to stop", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const log: string[] = [];
    const stop = startRootServices(appJotaiStore, [
      recordingService("clock", log),
      recordingService("sounds", log, true),
      recordingService("sync", log),
    ]);
    stop();
    expect(log).toEqual(["start clock", "start sync", "stop sync", "stop clock"]);
    expect(warn).toHaveBeenCalledWith("[root] sounds failed to start", expect.any(Error));
    warn.mockRestore();
  });
});
