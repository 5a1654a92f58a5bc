import { toString as qrSvg } from "qrcode";

// The pairing code as a picture for the phone's camera. Black on white whatever the theme, with
// the standard 4-module quiet border and medium error correction, so that any phone scans it
// even from a dim or glossy screen.

const QR_OPTIONS = {
  type: "svg",
  errorCorrectionLevel: "M",
  margin: 4,
  color: { dark: "#000000", light: "#ffffff" },
} as const;

/** A data URL of the QR code of `text`, an SVG image that scales without blurring. */
export async function pairingQrImage(text: string): Promise<string> {
  const svg = await qrSvg(text, QR_OPTIONS);
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}
