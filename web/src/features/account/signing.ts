// Request signing for the calls a server must be able to trust without a session (the guest
// sign-in): an HMAC over a label fixed in the build and the device id. The key is the secret's
// text as written, not its base64 decoding, so that client and server agree without a decoding
// step that either could get wrong.

const encoder = new TextEncoder();

/** Lower-case hex HMAC-SHA-256 of `label` + "\n" + `deviceId`, keyed by the UTF-8 bytes of `secret`. */
export async function signDeviceId(secret: string, label: string, deviceId: string, subtle: SubtleCrypto = crypto.subtle): Promise<string> {
  const key = await subtle.importKey("raw", encoder.encode(secret), { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  const mac = await subtle.sign("HMAC", key, encoder.encode(`${label}\n${deviceId}`));
  return Array.from(new Uint8Array(mac), (byte) => byte.toString(16).padStart(2, "0")).join("");
}
