import { useAtomValue, useStore } from "jotai";
import { ImageDown, Link2Off, Share2 } from "lucide-react";
import { useRef, useState } from "react";
import { useLocation } from "react-router";
import { WEB_LINK } from "../../app/buildSettings";
import { Page } from "../../app/routes/presentation";
import { showToast } from "../../app/toasts/toasts";
import { Button, Card, IconBadge, ListGroup, Section, Segmented, SwitchRow } from "../../design/ui";
import { catStateAtom, habitLogsAtom, habitsAtom, lifetimeTotalsAtom, progressMetaAtom } from "../../features/habits";
import { metOnAtom, progressRecordsAtom, serverFiguresAtom, weekSummaryAtom, yearSummary, type Anniversary } from "../../features/progress";
import { catalogAtom, foundKeepsakes, milestonesAtom, recordMilestoneEvent } from "../../features/room";
import { getLanguage } from "../../i18n";
import { useT } from "../../i18n/useT";
import { CAN_LOCK_APPS } from "../../platform";
import { todayKeyAtom } from "../../time";
import { CARD_SIZES, cardFileName, renderCardPng, saveAsFile, type CardFormat } from "./cardImage";
import { cardContent } from "./cardContent";
import { parseMoment } from "./moment";
import { ShareCard } from "./ShareCard";
import "../screens.css";
import "./share.css";

// "/share": the card for the moment the link names, a choice of square or story, and "Save
// image", which draws the card into a PNG of that size and hands it over as a file.

/** How wide the card shows on screen; the picture itself is always 1080 pixels wide. */
const PREVIEW_WIDTH = 300;

type Saving = "idle" | "busy";

export function ShareScreen() {
  const t = useT();
  const { search } = useLocation();
  const moment = parseMoment(search);
  const habits = useAtomValue(habitsAtom);
  const logs = useAtomValue(habitLogsAtom);
  const kept = useAtomValue(lifetimeTotalsAtom).byHabit;
  const { bestStreaks } = useAtomValue(progressMetaAtom);
  const today = useAtomValue(todayKeyAtom);
  const cat = useAtomValue(catStateAtom);
  const [format, setFormat] = useState<CardFormat>("square");
  const [namesCat, setNamesCat] = useState(true);
  const [saving, setSaving] = useState<Saving>("idle");
  const card = useRef<HTMLDivElement>(null);
  const store = useStore();

  const keepsakes = { catalog: useAtomValue(catalogAtom), claimed: useAtomValue(milestonesAtom).claimed };
  const records = useAtomValue(progressRecordsAtom);
  const server = useAtomValue(serverFiguresAtom);
  const progress = {
    language: getLanguage(),
    week: useAtomValue(weekSummaryAtom),
    metOn: useAtomValue(metOnAtom),
    // The year counts the keepsakes the Progress tab shows, as its own year card does.
    yearOf: (anniversary: Anniversary) =>
      yearSummary(
        records,
        anniversary,
        server,
        foundKeepsakes(keepsakes.catalog, keepsakes.claimed)
          .filter(({ keepsake }) => !keepsake.hidden)
          .map(({ claimedAt }) => ({ claimedAt })),
      ),
    withDetox: CAN_LOCK_APPS,
  };
  const content =
    moment &&
    cardContent(moment, { habits, logs, kept, bestStreaks, today, catName: namesCat ? cat.name : null, webLink: WEB_LINK, keepsakes, progress }, t);

  if (!content) {
    // A link of a kind whose card isn't made yet is told apart from one that is simply wrong.
    const later = moment !== null && (moment.kind === "detox" || moment.kind === "group");
    return (
      <Page title={t("share.title")}>
        <Card tone="sunken" className="feature-screen__art">
          <IconBadge icon={later ? Share2 : Link2Off} role="inkSecondary" size="large" />
          <p className="feature-screen__notice" role="status">
            {t(later ? "share.later" : "share.noCard")}
          </p>
        </Card>
      </Page>
    );
  }

  const save = async () => {
    if (!card.current || saving === "busy") return;
    setSaving("busy");
    try {
      const picture = await renderCardPng(card.current, format);
      const named =
        content.kind === "focus"
          ? [t("share.fileFocus"), content.figure]
          : content.kind === "keepsake"
            ? [t("share.fileKeepsake"), content.name]
            : content.kind === "week"
              ? [t("share.fileWeek"), content.range]
              : content.kind === "year"
                ? [t("share.fileYear"), content.eyebrow]
                : [t(content.kind === "stamp" ? "share.fileStamp" : "share.fileStamps"), content.habit.name];
      saveAsFile(picture, cardFileName(named, format));
      // A card saved is a card shared: it counts towards the sharing keepsake.
      recordMilestoneEvent("shares", store);
      showToast(t("share.saved"));
    } catch (error) {
      console.warn("[share] the card could not be drawn", error);
      showToast(t("share.saveFailed"));
    } finally {
      setSaving("idle");
    }
  };

  const size = CARD_SIZES[format];
  const scale = PREVIEW_WIDTH / size.width;
  const previewHeight = size.height * scale;
  return (
    <Page title={t("share.title")} subtitle={t("share.line")}>
      <div className="share-preview" style={{ width: PREVIEW_WIDTH, height: previewHeight }}>
        <div className="share-preview__scaler" style={{ transform: `scale(${scale})` }}>
          <ShareCard content={content} format={format} cardRef={card} />
        </div>
      </div>

      <Section title={t("share.format")}>
        <Segmented
          label={t("share.format")}
          value={format}
          onChange={setFormat}
          options={[
            { value: "square", label: t("share.square") },
            { value: "story", label: t("share.story") },
          ]}
        />
        <ListGroup>
          <SwitchRow id="share-names-cat" label={t("share.namesCat", { cat: cat.name })} checked={namesCat} onChange={setNamesCat} />
        </ListGroup>
      </Section>

      <Button icon={ImageDown} disabled={saving === "busy"} onClick={() => void save()}>
        {t(saving === "busy" ? "share.saving" : "share.save")}
      </Button>
    </Page>
  );
}
