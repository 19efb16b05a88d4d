// The page root: prepares the core's application data first, then shows the catalogue.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "./shell/core";

type CatalogInfo = { name?: string | null };

type View =
  | { kind: "waiting" }
  | { kind: "failed"; message: string }
  | { kind: "ready"; name: string };

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function Root() {
  const [view, setView] = useState<View>({ kind: "waiting" });

  const start = useCallback(async () => {
    setView({ kind: "waiting" });
    try {
      // The state exists only after this, so it comes before every other command.
      await invoke("initialize_app");
      const info = await invoke<CatalogInfo>("catalog_info");
      setView({ kind: "ready", name: info?.name ?? "" });
    } catch (e) {
      setView({ kind: "failed", message: errorText(e) });
    }
  }, []);

  useEffect(() => {
    void start();
  }, [start]);

  if (view.kind === "waiting") return <p role="status">Lumarko wird vorbereitet …</p>;
  if (view.kind === "failed")
    return (
      <div className="startup-error">
        <p role="alert">{view.message}</p>
        <button type="button" onClick={() => void start()}>
          Erneut versuchen
        </button>
      </div>
    );
  return (
    <main className="app">
      <h1 className="catalog-name">{view.name}</h1>
    </main>
  );
}
