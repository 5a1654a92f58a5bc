import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource/nunito/500.css";
import "@fontsource/nunito/600.css";
import "@fontsource/nunito/700.css";
import "@fontsource/nunito/800.css";
import "@fontsource/caveat/400.css";
import "./design/base.css";
import { App } from "./app/App";
import { IS_DESKTOP } from "./platform";

// The stylesheet keys layout differences off this attribute, e.g. the room the desktop window's
// title bar needs at the top of the page.
document.documentElement.dataset.edition = IS_DESKTOP ? "desktop" : "browser";

const container = document.getElementById("root");
if (!container) throw new Error("index.html has no #root element");

createRoot(container).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
