import { t } from "../i18n";
import "./splash/splash.css";

// What the page shows when the app can't start at all (its built-in catalogue unreadable, say):
// the reason as it is, on the splash's paper, instead of a blank window. It needs no store, no
// router and no fonts, since whatever failed may be what those stand on.

export function FatalScreen({ message }: { readonly message: string }) {
  return (
    <main className="splash" role="alert">
      <p className="splash__name">{t("ui.app.name")}</p>
      <p className="splash__hint">{t("ui.fatal.title")}</p>
      <p className="splash__hint">
        <code>{message}</code>
      </p>
    </main>
  );
}
