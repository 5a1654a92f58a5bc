import { ChevronDown, Globe } from "lucide-react";
import { useId, useState } from "react";
import { ChoiceRow, IconBadge, ListGroup } from "../../design/ui";
import { ICON_STROKE, SIZE } from "../../design/tokens";
import { LANGUAGE_NAMES, LANGUAGE_PICKER_ORDER, resolveLanguage, type LanguageSetting } from "../../i18n";
import { useT } from "../../i18n/useT";

// The language setting: a row that shows the current choice and opens the list to pick from:
// "Same as the system" first, then every language, English leading, the current one marked. The
// list stays open and in place after a choice, so a user trying languages out can go on. Each
// language is named in itself, so that someone who can't read the current language still finds
// their own.

interface LanguagePickerProps {
  readonly value: LanguageSetting;
  readonly onChange: (value: LanguageSetting) => void;
}

export function LanguagePicker({ value, onChange }: LanguagePickerProps) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const listId = useId();

  const nameOf = (setting: LanguageSetting) => (setting === "system" ? t("settings.language.system") : LANGUAGE_NAMES[setting]);
  const systemLanguage = LANGUAGE_NAMES[resolveLanguage("system")];
  const systemDetail = t("settings.language.systemDetail", { language: systemLanguage });

  return (
    <div className="language-picker">
      <ListGroup>
        <li>
          <button
            type="button"
            className="w-row w-row--action"
            aria-expanded={open}
            aria-controls={listId}
            onClick={() => setOpen((wasOpen) => !wasOpen)}
          >
            <IconBadge icon={Globe} role="habitBlue" />
            <span className="w-row__text">
              <span className="w-row__label">{t("settings.language")}</span>
              <span className="w-row__detail" lang={value === "system" ? undefined : value}>
                {value === "system" ? t("settings.language.systemChosen", { language: systemLanguage }) : nameOf(value)}
              </span>
            </span>
            <ChevronDown className="language-picker__chevron" data-open={open || undefined} size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
          </button>
        </li>
      </ListGroup>
      {open && (
        <div id={listId} role="radiogroup" aria-label={t("settings.language")} className="language-picker__list">
          <ListGroup>
            {LANGUAGE_PICKER_ORDER.map((setting) => (
              <ChoiceRow
                key={setting}
                label={nameOf(setting)}
                detail={setting === "system" ? systemDetail : undefined}
                lang={setting === "system" ? undefined : setting}
                selected={setting === value}
                onSelect={() => onChange(setting)}
              />
            ))}
          </ListGroup>
        </div>
      )}
    </div>
  );
}
