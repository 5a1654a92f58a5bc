// The Progress tab's figures: the index of the history, the week, the year, the heat map and
// their texts, and the cells the screens read.
export * from "./figures";
export * from "./records";
export * from "./texts";
export * from "./views";
export { storeFocusHistory } from "./trim";
