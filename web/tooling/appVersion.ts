import { readFileSync } from "node:fs";

// The application's version has one home: the shell's build (`project(whiskly VERSION …)` in
// shell/CMakeLists.txt), which also gives it to the update store as the runtime version. The web
// app's build reads it from there, so the About sheet never shows another one.

/** The version in a CMake file's `project(whiskly VERSION x.y.z …)`; throws when there is none. */
export function appVersionOf(cmakeText: string): string {
  const version = /^project\(whiskly VERSION ([0-9]+\.[0-9]+\.[0-9]+)[ )]/m.exec(cmakeText)?.[1];
  if (!version) throw new Error("shell/CMakeLists.txt names no project(whiskly VERSION x.y.z)");
  return version;
}

export function appVersion(cmakeFile: URL): string {
  return appVersionOf(readFileSync(cmakeFile, "utf8"));
}
