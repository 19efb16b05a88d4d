// The page root: the media access gate, behind it the full window or the main view.
import { useEffect, useState, type ReactNode } from "react";
import { api, errorText } from "./api/client";
import { isFullWindowPage } from "./app/mediaUrl";
import { MainView } from "./main/MainView";
import { FullWindow } from "./viewer/FullWindow";
import { MediaBaseContext } from "./widgets/mediaBase";

type Gate = { kind: "waiting" } | { kind: "failed"; message: string } | { kind: "ready"; base: string };

function MediaAccessGate({ children }: { children: (base: string) => ReactNode }) {
  const [gate, setGate] = useState<Gate>({ kind: "waiting" });
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        // The application state exists only after this, so it comes before every other command.
        await api.initializeApp();
        const base = await api.mediaServerBase();
        if (live) setGate({ kind: "ready", base: base ?? "" });
      } catch (e) {
        if (live) setGate({ kind: "failed", message: errorText(e) });
      }
    })();
    return () => {
      live = false;
    };
  }, []);
  if (gate.kind === "waiting") return <p role="status">Medienzugriff wird vorbereitet …</p>;
  if (gate.kind === "failed") return <p role="status">{gate.message}</p>;
  return <MediaBaseContext.Provider value={gate.base}>{children(gate.base)}</MediaBaseContext.Provider>;
}

export function Root() {
  const full = isFullWindowPage(window.location.search);
  return <MediaAccessGate>{() => (full ? <FullWindow /> : <MainView />)}</MediaAccessGate>;
}
