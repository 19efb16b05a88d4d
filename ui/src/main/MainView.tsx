// The main view: runs the start order once, then shows the catalogue's frame.
import { useEffect, useMemo } from "react";
import { api, errorText } from "../api/client";
import { addFolder } from "../app/folderActions";
import { createMainStore, statusLine } from "../app/mainState";
import { startMainView } from "../app/startup";
import { useStore } from "../app/store";
import { listen } from "../shell/core";
import { MessageDialog } from "./MessageDialog";

export function MainView() {
  const store = useMemo(createMainStore, []);
  const state = useStore(store);
  const showStatus = useMemo(() => statusLine(store), [store]);
  const showMessage = useMemo(
    () => (text: string) => {
      showStatus(text);
      store.set({ message: text });
    },
    [store, showStatus],
  );

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    startMainView({ client: api, store, listen, storage: localStorage, showStatus, showMessage }).then(
      (s) => (gone ? s() : (stop = s)),
      (e) => showStatus(errorText(e)),
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [store, showStatus, showMessage]);

  const importing = state.jobs.import?.running ?? false;
  const total = state.stats?.asset_count ?? 0;
  return (
    <main className="app-shell">
      <section className="workspace">
        <header className="toolbar">
          <h1 className="catalog-name">{state.catalogName}</h1>
        </header>
        {total === 0 && !importing ? (
          <div className="empty-state">
            <span className="empty-sign">▧</span>
            <h2>Der Katalog ist noch leer</h2>
            <p>Wähle einen vorhandenen Medienordner. Die Originaldateien werden nur gelesen und bleiben an ihrem Platz.</p>
            <button type="button" className="primary" onClick={() => void addFolder(api, store, showStatus)}>
              Ersten Medienordner auswählen
            </button>
          </div>
        ) : (
          <div className="content" />
        )}
        <footer className="status-bar">
          <span className="status-text" role="status">
            {state.statusText}
          </span>
        </footer>
      </section>
      {state.message !== null && <MessageDialog text={state.message} onClose={() => store.set({ message: null })} />}
    </main>
  );
}
