// The design system's building blocks. Screens compose these rather than styling their own
// cards, rows and buttons, so that the whole app keeps one look.
export { Button, IconButton } from "./Button";
export { Card } from "./Card";
export { IconBadge } from "./IconBadge";
export { ButtonRow, ChoiceRow, FieldRow, LinkRow, ListGroup, SwitchRow } from "./List";
export { HandNote, Screen, ScreenHeader, Section } from "./Screen";
export { Segmented, type SegmentedOption } from "./Segmented";
