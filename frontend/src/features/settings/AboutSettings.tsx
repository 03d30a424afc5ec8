import { useEffect, useState } from "react";
import { openUrl, type ApiError } from "../../api";
import type { AboutLinks, UpdateCheckResult } from "../../api/types";
import { aboutLinks } from "../../api/commands";
import { ExternalLinkIcon } from "../../components/icons";
import { SIGNS } from "../../i18n/fixedTexts";
import type { MessageKey } from "../../i18n/messages";
import { translate } from "../../i18n/translate";
import { Card, Row } from "./controls";

export interface AboutProps {
  readonly version: string;
  /** The update monitor's text of the current update state. */
  readonly statusText: string;
  readonly checking: boolean;
  /** Checks the feed now; an available update also opens the update dialog. */
  readonly onCheck: () => Promise<UpdateCheckResult>;
}

const LINK_ROWS: ReadonlyArray<{ readonly key: keyof AboutLinks; readonly labelKey: MessageKey }> = [
  { key: "terms", labelKey: "settings.links.terms" },
  { key: "privacy", labelKey: "settings.links.privacy" },
  { key: "contact", labelKey: "settings.links.contact" },
  { key: "report", labelKey: "settings.links.report" },
];

/** The message an update check leaves in the card. */
export function checkMessage(result: UpdateCheckResult): string {
  if (result.status === "up-to-date") return translate("update.upToDate");
  if (result.status === "error") return translate("update.error", { error: "" });
  return "";
}

export function AboutSettings({ version, statusText, checking, onCheck }: AboutProps) {
  const [message, setMessage] = useState("");
  const [links, setLinks] = useState<AboutLinks | null>(null);

  useEffect(() => {
    let gone = false;
    aboutLinks().then(
      (l) => {
        if (!gone) setLinks(l);
      },
      (err) => console.error("about_links_cmd failed", err),
    );
    return () => {
      gone = true;
    };
  }, []);

  const check = async () => {
    setMessage("");
    try {
      setMessage(checkMessage(await onCheck()));
    } catch (e) {
      setMessage(translate("update.error", { error: (e as ApiError).message }));
    }
  };

  const status = message !== "" ? message : statusText;
  return (
    <Card title={translate("settings.group.about")}>
      <Row label={translate("settings.version")}>
        {version !== "" ? version : SIGNS.absent}
        <button type="button" className="btn" disabled={checking} onClick={() => void check()}>
          {translate(checking ? "update.checking" : "update.check")}
        </button>
      </Row>
      {status !== "" && (
        <div className="set-row">
          <span className="set-label" />
          <span className="set-value set-note">{status}</span>
        </div>
      )}
      {links &&
        LINK_ROWS.map(({ key, labelKey }) => (
          <button
            key={key}
            type="button"
            className="set-row link-row"
            title={links[key]}
            onClick={() => void openUrl(links[key]).catch((err) => console.error("open_url_cmd failed", err))}
          >
            <span className="set-label">{translate(labelKey)}</span>
            <span className="link-ext">
              <ExternalLinkIcon size={13} />
            </span>
          </button>
        ))}
    </Card>
  );
}
