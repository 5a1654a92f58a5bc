export * from "./clock";
export * from "./dayKey";
