// The "Öffnen mit" submenu of the grid, the viewer and the full window: outside macOS first the
// programs the desktop offers for the files' type (its default marked), then the user's own
// programs from the preferences.
import { useEffect, useState } from "react";
import { api, errorText } from "../api/client";
import type { OpenWithApp } from "../api/types";
import { Submenu } from "./ContextMenu";

/** The name an entry of the preferences' list shows: its last path part without ".app" or ".exe". */
export function appLabel(app: string): string {
  const base = app.split(/[\\/]/).filter(Boolean).pop() ?? app;
  return base.replace(/\.(app|exe)$/i, "");
}

export const defaultAppSuffix = " (Standard)";

type Listed = { state: "loading" } | { state: "done"; apps: OpenWithApp[] } | { state: "failed"; text: string };

/** The desktop's programs for the files, asked for when the submenu opens. */
function DesktopApps({ ids, onOpen }: { ids: number[]; onOpen: (appName: string, shown: string) => void }) {
  const [listed, setListed] = useState<Listed>({ state: "loading" });
  const key = ids.join(",");
  useEffect(() => {
    let live = true;
    api.openWithApps(ids).then(
      (apps) => live && setListed({ state: "done", apps }),
      (e) => live && setListed({ state: "failed", text: errorText(e) }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  if (listed.state === "loading") return <button type="button" role="menuitem" disabled>Programme werden gesucht …</button>;
  if (listed.state === "failed") return <button type="button" role="menuitem" disabled>{listed.text}</button>;
  if (listed.apps.length === 0) return <button type="button" role="menuitem" disabled>Kein Programm für diesen Dateityp</button>;
  return (
    <>
      {listed.apps.map((a) => (
        <button key={a.id} type="button" role="menuitem" data-open-with-desktop={a.id} onClick={() => onOpen(a.id, a.name)}>
          {a.is_default ? `${a.name}${defaultAppSuffix}` : a.name}
        </button>
      ))}
    </>
  );
}

export const isMacPlatform = () => typeof navigator !== "undefined" && navigator.userAgent.includes("Macintosh");

export interface OpenWithMenuProps {
  label: string;
  ids: number[];
  /** The user's own programs, as the preferences list them. */
  apps: string[];
  onOpen: (appName: string, shown: string) => void;
}

export function OpenWithMenu(p: OpenWithMenuProps) {
  const mac = isMacPlatform();
  const own = p.apps.map((app) => (
    <button key={app} type="button" role="menuitem" onClick={() => p.onOpen(app, appLabel(app))}>
      {appLabel(app)}
    </button>
  ));
  return (
    <Submenu label={<button type="button" role="menuitem">{p.label}</button>}>
      {!mac && <DesktopApps ids={p.ids} onOpen={p.onOpen} />}
      {!mac && own.length > 0 && <div className="context-menu-separator" role="separator" />}
      {own}
      {mac && own.length === 0 && <button type="button" role="menuitem" disabled>Keine Apps in Voreinstellungen</button>}
    </Submenu>
  );
}
