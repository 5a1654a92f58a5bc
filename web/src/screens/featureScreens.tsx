import {
  Code,
  LifeBuoy,
  Lock,
  MessageCircle,
  Mic,
  Shapes,
  UserPlus,
  Users,
  UsersRound,
  Watch,
} from "lucide-react";
import { useParams } from "react-router";
import type { TextKey } from "../i18n";
import { useT } from "../i18n/useT";
import { FeatureOverlay, FeatureScreen } from "./FeatureScreen";

// The screens that later features fill in, each with its title and a line about what it is for.
// The screens that have arrived live with their feature's other screens.

export { ArchiveScreen } from "./habit/ArchiveScreen";
export { HabitScreen } from "./habit/HabitScreen";
export { ShareScreen } from "./share/ShareScreen";
export { DesktopWidgetsScreen } from "./you/DesktopWidgetsScreen";
export { MenuBarScreen } from "./you/MenuBarScreen";

export function SupportScreen() {
  const t = useT();
  return <FeatureScreen icon={LifeBuoy} role="danger" title={t("support.title")} line={t("support.line")} />;
}

export function TicketScreen() {
  const t = useT();
  return <FeatureScreen icon={MessageCircle} role="danger" title={t("ticket.title")} line={t("ticket.line")} />;
}

export function IconsScreen() {
  const t = useT();
  return <FeatureScreen icon={Shapes} role="inkSecondary" title={t("icons.title")} line={t("icons.line")} />;
}

export function WatchFacesScreen() {
  const t = useT();
  return <FeatureScreen icon={Watch} role="habitBlue" title={t("watchFaces.title")} line={t("watchFaces.line")} />;
}

export function FriendsScreen() {
  const t = useT();
  return <FeatureScreen icon={Users} role="coin" title={t("friends.title")} line={t("friends.line")} />;
}

export function AddFriendOverlay() {
  const t = useT();
  const { username = "" } = useParams();
  return <FeatureOverlay icon={UserPlus} role="coin" title={t("addFriend.title")} line={t("addFriend.line", { username })} />;
}

export function GroupOverlay() {
  const t = useT();
  return <FeatureOverlay icon={UsersRound} role="habitBlue" title={t("group.title")} line={t("group.line")} />;
}

export function FriendRoomScreen() {
  const t = useT();
  return <FeatureScreen icon={Mic} role="accentSecondary" title={t("room.title")} line={t("room.line")} />;
}

export function VoiceRoomScreen() {
  const t = useT();
  return <FeatureScreen icon={Mic} role="accent" title={t("voiceRoom.title")} line={t("voiceRoom.line")} />;
}

/** The app lock is a phone's: here each of its screens only says so. */
export function LockOverlay() {
  const t = useT();
  return <FeatureOverlay icon={Lock} role="inkSecondary" title={t("lock.title")} line={t("lock.line")} />;
}

export function DevScreen({ title }: { readonly title: TextKey }) {
  const t = useT();
  return <FeatureScreen icon={Code} role="inkSecondary" title={t(title)} line={t("dev.line")} />;
}
