// The room's pictures as the art tooling lays them out (assets/room/room.json): where each one
// stands on the room's canvas, the order the layers are painted in, each layer's default piece,
// the poster's text boxes, the shelf's places and the floor note. Picture files are named as the
// catalogue names them ("room/sofa/cloud.svg") and resolved here to the bundle's addresses.

import manifestText from "../../../assets/room/room.json?raw";

export type Box = { readonly x: number; readonly y: number; readonly w: number; readonly h: number };
export type PlacedFile = Box & { readonly file: string; readonly hash: string };
export type PieceArt = { readonly day: PlacedFile; readonly dark: PlacedFile; readonly textBox?: Box };
export type Point = { readonly x: number; readonly y: number };

export type RoomArtManifest = {
  readonly canvas: { readonly width: number; readonly height: number };
  readonly wallBottom: number;
  readonly baseboardBottom: number;
  readonly pxPerM: number;
  readonly paint: readonly string[];
  readonly wall: { readonly default: string; readonly box: Box };
  readonly scene: { readonly day: PlacedFile; readonly dark: PlacedFile };
  readonly glass: Box;
  readonly defaults: Readonly<Record<string, PieceArt>>;
  readonly pieces: Readonly<Record<string, PieceArt>>;
  readonly shelf: { readonly places: readonly Point[]; readonly line: readonly Point[]; readonly pxPerM: number };
  readonly standsOn: Readonly<Record<string, string>>;
  readonly restsOn: Readonly<Record<string, { readonly layer: string; readonly y: number; readonly dropTo: number }>>;
  readonly catBed: { readonly x: number; readonly ground: number; readonly frame: number };
  readonly keepsakes: Readonly<
    Record<
      string,
      {
        readonly image: { readonly file: string; readonly hash: string; readonly w: number; readonly h: number };
        readonly shelf: { readonly image: { readonly file: string }; readonly pose: string; readonly foot: Point; readonly pxPerM: number; readonly shadowW: number };
      }
    >
  >;
  readonly floorNote: { readonly day: PlacedFile; readonly dark: PlacedFile; readonly textBox: Box };
  readonly themes: Readonly<Record<string, { readonly file: string; readonly w: number; readonly h: number }>>;
};

export const roomArtManifest = JSON.parse(manifestText) as RoomArtManifest;

const urls = import.meta.glob<string>("../../../assets/room/**/*.svg", { query: "?url", import: "default", eager: true });

/** The bundle's address of a picture named as the catalogue names it. */
export function pictureUrl(file: string): string {
  const url = urls[`../../../assets/${file}`];
  if (url === undefined) throw new Error(`no room picture ${file}`);
  return url;
}
