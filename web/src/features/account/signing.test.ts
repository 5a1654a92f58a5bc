/// <reference types="node" />
import { createHmac } from "node:crypto";
import { describe, expect, it } from "vitest";
import { signDeviceId } from "./signing";

describe("signDeviceId", () => {
  it.each([
    ["a base64url secret", "Zm9vYmFyLWJhei1xdXV4LXNlY3JldC10ZXh0LWhlcmU", "wsk-sign", "6f1c2d8e-0b3a-4c1e-9f2a-7d5e4b3a2c1d"],
    ["a secret with non-ASCII text", "clé-été", "ab-cdefg", "device ü"],
  ])("matches HMAC-SHA-256 over label, newline and device id with %s", async (_name, secret, label, deviceId) => {
    // The key is the secret's own UTF-8 bytes, not its base64 decoding.
    const expected = createHmac("sha256", Buffer.from(secret, "utf8")).update(`${label}\n${deviceId}`, "utf8").digest("hex");
    await expect(signDeviceId(secret, label, deviceId)).resolves.toBe(expected);
  });

  it("changes with the device id", async () => {
    const one = await signDeviceId("secret", "ab-cdefg", "device-1");
    const two = await signDeviceId("secret", "ab-cdefg", "device-2");
    expect(one).toMatch(/^[0-9a-f]{64}$/);
    expect(one).not.toBe(two);
  });
});
