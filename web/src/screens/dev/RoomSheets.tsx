import type { CSSProperties, ReactNode } from "react";
import { posterLinesShown } from "../../features/room/poster";
import { translatorFor, type LanguageCode } from "../../i18n";
import { useT } from "../../i18n/useT";
import { type Box, type PieceArt, type PlacedFile, pictureUrl, roomArtManifest as art } from "../room/roomArtManifest";
import "./roomSheets.css";

// Contact sheets of the room's art, for looking at it: whole rooms (every layer's default, every
// layer that can be emptied taken out, and one furnished with other pieces), then every piece of
// every layer in its place, day and night side by side, the keepsakes, a full shelf, the poster
// in four languages, the floor note and the theme swatches. Each sheet is a plain stack of
// pictures placed on the room's canvas, as the room composes them.

type Version = "day" | "dark";
/** A layer's piece name, "none" for a layer taken out; a missing layer shows its default. */
type Choices = Readonly<Record<string, string>>;

const TAKE_OUT = ["coffee_table", "coffee_items", "poster", "curtains", "desk_chair", "desk", "stools"];
const WALLS: Readonly<Record<string, string>> = { sage: "#c9d4b8", sky: "#b9cad8", blush: "#e8c9bd", sand: "#e9dcc4", moss: "#7f8f86" };
const POSTER_LANGUAGES: readonly LanguageCode[] = ["en", "de", "ja", "th"];
const LAYERS = art.paint.filter((layer) => layer !== "wall" && layer !== "scene");

function piecesOf(layer: string): string[] {
  return Object.keys(art.pieces)
    .filter((id) => id.startsWith(`${layer}@`))
    .map((id) => id.slice(layer.length + 1));
}

function pieceArt(layer: string, choice: string | undefined): PieceArt | null {
  if (choice === "none") return null;
  if (choice === undefined) return art.defaults[layer] ?? null;
  return art.pieces[`${layer}@${choice}`] ?? null;
}

function Picture({ placed, style }: { readonly placed: Box & { readonly file: string }; readonly style?: CSSProperties }) {
  return (
    <img
      className="room-sheet__picture"
      src={pictureUrl(placed.file)}
      alt=""
      style={{ left: placed.x, top: placed.y, width: placed.w, height: placed.h, ...style }}
    />
  );
}

/** The poster's two lines in the frame's text box, as large as the longest line lets them be. */
function PosterText({ box, lines, version }: { readonly box: Box; readonly lines: readonly string[]; readonly version: Version }) {
  const longest = Math.max(1, ...lines.map((line) => [...new Intl.Segmenter().segment(line)].length));
  const size = Math.min(box.h / 2.6, box.w / (longest * 0.72));
  return (
    <div
      className={`room-sheet__poster-text room-sheet__poster-text--${version}`}
      style={{ left: box.x, top: box.y, width: box.w, height: box.h, fontSize: size }}
    >
      {lines.map((line, i) => (
        <span key={i}>{line}</span>
      ))}
    </div>
  );
}

const catStills = import.meta.glob<string>("../../../assets/cat/orange/{sleep,sit}.svg", { query: "?url", import: "default", eager: true });

/** The cat asleep in its bed and sitting on the rug, at the size the room is drawn for. */
function Cats() {
  const { x, ground, frame } = art.catBed;
  const k = frame / CAT_FRAME;
  const cat = (still: string, centre: number, foot: number, key: string) => (
    <img
      key={key}
      className="room-sheet__picture"
      src={catStills[`../../../assets/cat/orange/${still}.svg`]}
      alt=""
      style={{ left: centre - CAT_MIDDLE * k, top: foot - CAT_GROUND * k, width: frame, height: frame }}
    />
  );
  return (
    <>
      {cat("sleep", x, ground, "sleep")}
      {cat("sit", 560, 1100, "sit")}
    </>
  );
}

/** The cat's frame: its size, the middle of the bed it is drawn over, and its ground line. */
const CAT_FRAME = 256;
const CAT_MIDDLE = 126;
const CAT_GROUND = 232;

function ShelfFigures({ version }: { readonly version: Version }) {
  const found = Object.entries(art.keepsakes);
  const standing = found.filter(([, keepsake]) => keepsake.shelf.pose !== "print").slice(0, art.shelf.places.length);
  const prints = found.filter(([, keepsake]) => keepsake.shelf.pose === "print").slice(0, art.shelf.line.length);
  const place = (id: string, at: { x: number; y: number }) => {
    const figure = art.keepsakes[id]!.shelf;
    const scale = art.shelf.pxPerM / figure.pxPerM;
    const size = 200 * scale;
    return (
      <div key={id}>
        {figure.shadowW > 0 ? (
          <div className="room-sheet__figure-shadow" style={{ left: at.x - (figure.shadowW * scale) / 2, top: at.y - 4, width: figure.shadowW * scale, height: 8 }} />
        ) : null}
        <Picture
          placed={{ file: figure.image.file, x: at.x - figure.foot.x * scale, y: at.y - figure.foot.y * scale, w: size, h: size }}
          style={version === "dark" ? { filter: "brightness(0.62) saturate(0.85)" } : undefined}
        />
      </div>
    );
  };
  return (
    <>
      {standing.map(([id], i) => place(id, art.shelf.places[i]!))}
      {prints.map(([id], i) => place(id, art.shelf.line[i]!))}
    </>
  );
}

interface RoomProps {
  readonly version: Version;
  readonly choices?: Choices;
  readonly wall?: string;
  /** Only these layers (and the fixed scene); every layer when absent. */
  readonly only?: readonly string[];
  /** The part of the room to show, in room units; the whole room when absent. */
  readonly crop?: Box;
  /** CSS pixels per room unit. */
  readonly scale: number;
  readonly children?: ReactNode;
  readonly label: string;
  /** The poster's lines written on the frame; the English ones when absent, none when null. */
  readonly posterLines?: readonly string[] | null;
}

function Room({ version, choices = {}, wall = art.wall.default, only, crop, scale, children, label, posterLines }: RoomProps) {
  const lines = posterLines === undefined ? posterLinesShown(undefined, "en", translatorFor("en")) : posterLines;
  const view = crop ?? { x: 0, y: 0, w: art.canvas.width, h: art.canvas.height };
  const drawn: ReactNode[] = [];
  for (const layer of art.paint) {
    if (layer === "wall") {
      const box = art.wall.box;
      drawn.push(<div key="wall" className="room-sheet__wall" style={{ left: box.x, top: box.y, width: box.w, height: box.h, background: wall }} />);
      continue;
    }
    if (layer === "scene") {
      drawn.push(<Picture key="scene" placed={art.scene[version]} />);
      continue;
    }
    if (only && !only.includes(layer)) continue;
    const piece = pieceArt(layer, choices[layer]);
    if (!piece) continue;
    const resting = art.restsOn[layer];
    let placed: PlacedFile = piece[version];
    // What stands on a piece that was taken out stands on the floor instead.
    if (resting && pieceArt(resting.layer, choices[resting.layer]) === null && (!only || only.includes(resting.layer))) {
      placed = { ...placed, y: placed.y + resting.dropTo - resting.y };
    }
    drawn.push(<Picture key={layer} placed={placed} />);
    if (layer === "poster" && piece.textBox && lines) {
      drawn.push(<PosterText key="poster-text" box={piece.textBox} lines={lines} version={version} />);
    }
  }
  return (
    <figure className="room-sheet__room" aria-label={label}>
      <div className="room-sheet__frame" style={{ width: view.w * scale, height: view.h * scale }}>
        <div
          className="room-sheet__stage"
          style={{ width: art.canvas.width, height: art.canvas.height, transform: `scale(${scale}) translate(${-view.x}px, ${-view.y}px)` }}
        >
          {drawn}
          {children}
        </div>
      </div>
      <figcaption>{label}</figcaption>
    </figure>
  );
}

function union(boxes: readonly Box[], margin: number): Box {
  const x = Math.max(0, Math.min(...boxes.map((b) => b.x)) - margin);
  const y = Math.max(0, Math.min(...boxes.map((b) => b.y)) - margin);
  const right = Math.min(art.canvas.width, Math.max(...boxes.map((b) => b.x + b.w)) + margin);
  const bottom = Math.min(art.canvas.height, Math.max(...boxes.map((b) => b.y + b.h)) + margin);
  return { x, y, w: right - x, h: bottom - y };
}

const CARD_WIDTH = 260;

/** A layer's pieces, each in its place over the fixed scene, with the view in the window (which is
 * never empty) and whatever the layer stands on. */
function LayerSheet({ layer }: { readonly layer: string }) {
  const names = ["default", ...piecesOf(layer)];
  const support = art.standsOn[layer];
  const crop = union(
    names.flatMap((name) => {
      const piece = name === "default" ? art.defaults[layer]! : art.pieces[`${layer}@${name}`]!;
      return [piece.day, piece.dark];
    }),
    40,
  );
  const scale = Math.min(CARD_WIDTH / crop.w, 300 / crop.h);
  return (
    <section className="room-sheet" data-sheet={`layer-${layer}`}>
      <h2>{layer}</h2>
      <div className="room-sheet__grid">
        {names.map((name) => (
          <div className="room-sheet__pair" key={name}>
            {(["day", "dark"] as const).map((version) => (
              <Room
                key={version}
                version={version}
                label={`${layer}@${name} · ${version}`}
                choices={name === "default" ? {} : { [layer]: name }}
                only={support ? [layer, support, "view"] : [layer, "view"]}
                crop={crop}
                scale={scale}
              />
            ))}
          </div>
        ))}
      </div>
    </section>
  );
}

function furnished(index: number): Choices {
  return Object.fromEntries(LAYERS.map((layer) => {
    const names = piecesOf(layer);
    return [layer, names[index % names.length]!];
  }));
}

export function RoomSheetsScreen() {
  const t = useT();
  const emptied = Object.fromEntries(TAKE_OUT.map((layer) => [layer, "none"]));
  const wallNames = Object.keys(WALLS);
  const shelfCrop = union([art.defaults.shelf!.day], 24);
  return (
    <main className="room-sheets">
      <h1>{t("dev.sheets.title")}</h1>

      <section className="room-sheet" data-sheet="rooms">
        <h2>rooms</h2>
        <div className="room-sheet__grid">
          {(["day", "dark"] as const).map((version) => (
            <Room key={`default-${version}`} version={version} scale={0.3} label={`defaults · ${version}`}>
              <Cats />
            </Room>
          ))}
          {(["day", "dark"] as const).map((version) => (
            <Room key={`empty-${version}`} version={version} scale={0.3} choices={emptied} label={`take-out layers empty · ${version}`} />
          ))}
          {[1, 2].flatMap((index) =>
            (["day", "dark"] as const).map((version) => (
              <Room
                key={`furnished-${index}-${version}`}
                version={version}
                scale={0.3}
                choices={furnished(index)}
                wall={WALLS[wallNames[index]!]}
                label={`furnished ${index} · wall ${wallNames[index]} · ${version}`}
              >
                <ShelfFigures version={version} />
                <Cats />
              </Room>
            )),
          )}
        </div>
      </section>

      {LAYERS.map((layer) => (
        <LayerSheet key={layer} layer={layer} />
      ))}

      <section className="room-sheet" data-sheet="walls">
        <h2>wall</h2>
        <div className="room-sheet__grid">
          {Object.entries(WALLS).flatMap(([name, hex]) =>
            (["day", "dark"] as const).map((version) => (
              <Room key={`${name}-${version}`} version={version} wall={hex} only={["view"]} crop={{ x: 560, y: 40, w: 440, h: 800 }} scale={0.3} label={`wall@${name} · ${version}`} />
            )),
          )}
        </div>
      </section>

      <section className="room-sheet" data-sheet="keepsakes">
        <h2>keepsakes</h2>
        <div className="room-sheet__grid">
          {Object.entries(art.keepsakes).map(([id, keepsake]) => (
            <figure className="room-sheet__keepsake" key={id}>
              <img src={pictureUrl(keepsake.image.file)} alt="" width={120} height={120} />
              <img src={pictureUrl(keepsake.shelf.image.file)} alt="" width={80} height={80} />
              <figcaption>
                {id} · {keepsake.shelf.pose}
              </figcaption>
            </figure>
          ))}
        </div>
      </section>

      <section className="room-sheet" data-sheet="shelf">
        <h2>shelf</h2>
        <div className="room-sheet__grid">
          {["default", ...piecesOf("shelf")].flatMap((name) =>
            (["day", "dark"] as const).map((version) => (
              <Room
                key={`${name}-${version}`}
                version={version}
                choices={name === "default" ? {} : { shelf: name }}
                only={["shelf"]}
                crop={shelfCrop}
                scale={0.42}
                label={`shelf@${name} full · ${version}`}
              >
                <ShelfFigures version={version} />
              </Room>
            )),
          )}
        </div>
      </section>

      <section className="room-sheet" data-sheet="poster">
        <h2>poster</h2>
        <div className="room-sheet__grid">
          {POSTER_LANGUAGES.flatMap((language) =>
            ["default", "wide_oak", "trio_black"].flatMap((frame) =>
              (["day", "dark"] as const).map((version) => {
                return (
                  <Room
                    key={`${language}-${frame}-${version}`}
                    version={version}
                    choices={frame === "default" ? {} : { poster: frame }}
                    posterLines={posterLinesShown(undefined, language, translatorFor(language))}
                    only={["poster"]}
                    crop={{ x: 290, y: 90, w: 320, h: 250 }}
                    scale={0.7}
                    label={`${language} · poster@${frame} · ${version}`}
                  />
                );
              }),
            ),
          )}
        </div>
      </section>

      <section className="room-sheet" data-sheet="floor-note">
        <h2>floor note · themes</h2>
        <div className="room-sheet__grid">
          {(["day", "dark"] as const).map((version) => {
            const note = art.floorNote[version];
            const box = art.floorNote.textBox;
            return (
              <figure className="room-sheet__room" key={version}>
                <div className="room-sheet__frame" style={{ width: note.w * 0.4, height: note.h * 0.4 }}>
                  <div className="room-sheet__stage" style={{ width: note.w, height: note.h, transform: "scale(0.4)" }}>
                    <Picture placed={{ ...note, x: 0, y: 0 }} />
                    <div className="room-sheet__note-text" style={{ left: box.x, top: box.y, width: box.w, height: box.h }}>
                      <span>Nothing to scroll here.</span>
                      <span>That&apos;s kind of the point.</span>
                    </div>
                  </div>
                </div>
                <figcaption>floor note · {version}</figcaption>
              </figure>
            );
          })}
          {Object.entries(art.themes).map(([id, swatch]) => (
            <figure className="room-sheet__keepsake" key={id}>
              <img src={pictureUrl(swatch.file)} alt="" width={swatch.w} height={swatch.h} />
              <figcaption>{id}</figcaption>
            </figure>
          ))}
        </div>
      </section>
    </main>
  );
}

export default RoomSheetsScreen;
