// The preferences tabs "Orte" (saved places and the address backfill) and "Aufräumen" (the
// whole-catalogue searches for problem files).
import { useEffect, useRef, useState } from "react";
import { errorText, type Client } from "../api/client";
import { cleanupKinds, type CleanupActions } from "../app/cleanupActions";
import { countText, countOf } from "../app/format";
import { askJobProgress } from "../app/jobRecords";
import type { MainStore } from "../app/mainState";
import { useStore } from "../app/store";

// Pending renames of saved places live as long as the program (the store) does.
const pendingEdits = new WeakMap<MainStore, Map<string, string>>();
function editsOf(store: MainStore) {
  let m = pendingEdits.get(store);
  if (!m) pendingEdits.set(store, (m = new Map()));
  return m;
}

const lower = (s: string) => s.toLocaleLowerCase("de-DE");

export function PlacesPreferences({ store, client, showStatus }: { store: MainStore; client: Client; showStatus: (t: string) => void }) {
  const state = useStore(store);
  const edits = editsOf(store);
  const [, redraw] = useState(0);
  const [newPlace, setNewPlace] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const newField = useRef<HTMLInputElement>(null);
  const escaped = useRef(false);
  const adding = newPlace !== null;
  useEffect(() => {
    if (adding) newField.current?.focus();
  }, [adding]);

  const fail = (e: unknown) => showStatus(errorText(e));
  const reload = async () => {
    const [savedPlaces, locationBuckets] = await Promise.all([client.listManualLocations(), client.listLocationBuckets()]);
    store.set({ savedPlaces, locationBuckets });
  };
  const running = state.jobs.location?.running ?? false;
  const startBackfill = async () => {
    try {
      const n = await client.missingLocationAddressCount();
      if (n === 0) return showStatus("Alle Medien mit Koordinaten haben bereits eine präzise Adresse.");
      showStatus(`Präziser Adressabgleich wird für ${countOf(n, "Medium", "Medien")} gestartet …`);
      await client.startLocationAddressBackfill();
      await askJobProgress(store, "location", client.locationAddressProgress);
    } catch (e) {
      fail(e);
    }
  };
  const createPlace = async (text: string) => {
    const name = text.trim();
    if (!name) return;
    try {
      await client.createManualLocation(name);
      await reload();
      showStatus(`Ort vorbereitet: ${name}`);
    } catch (e) {
      fail(e);
    }
  };
  const renamePlace = async (name: string) => {
    const edit = (edits.get(name) ?? name).trim();
    edits.delete(name);
    redraw((n) => n + 1);
    if (!edit || edit === name) return;
    try {
      await client.renameManualLocation(name, edit);
      await reload();
    } catch (e) {
      fail(e);
    }
  };
  const needle = lower(filter.trim());
  const shown = state.savedPlaces.filter((name) => lower(name).includes(needle));
  return (
    <div className="preferences-color-list places-preferences-list">
      <div className="preferences-actions">
        <button type="button" className="primary" onClick={() => {
          escaped.current = false;
          setNewPlace("");
        }}>+ Neuer Ort</button>
      </div>
      <div className="preference-row">
        <div>
          <strong>Präzise Adressen aus Koordinaten erzeugen</strong>
          <small>
            Einmaliger Hintergrundlauf für alle Medien mit Koordinaten. Er speichert die genaue Straßenadresse getrennt vom groben Ort und
            lässt Ort sowie EXIF-Ort unverändert.
          </small>
        </div>
        <button type="button" className="secondary" disabled={running} onClick={() => void startBackfill()}>
          {running ? "Läuft …" : "Einmal für alle starten"}
        </button>
      </div>
      {newPlace !== null && (
        <div className="preference-row place-entry new-place-entry">
          <input ref={newField} aria-label="Neuer Ort" placeholder="Deutschland › Köln" value={newPlace}
            onChange={(e) => setNewPlace(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                e.currentTarget.blur();
              } else if (e.key === "Escape") {
                e.preventDefault();
                escaped.current = true;
                setNewPlace(null);
              }
            }}
            onBlur={(e) => {
              const text = e.currentTarget.value;
              setNewPlace(null);
              if (escaped.current) {
                escaped.current = false;
                return;
              }
              void createPlace(text);
            }} />
        </div>
      )}
      <label className="preference-row">
        <div>
          <strong>Orte suchen</strong>
          <small>{`${countText(state.savedPlaces.length)} gespeicherte Orte`}</small>
        </div>
        <input value={filter} placeholder="Ort oder Adresse" aria-label="Orte suchen" onChange={(e) => setFilter(e.target.value)} />
      </label>
      {shown.map((name) => (
        <div key={name} className="preference-row place-entry">
          <input aria-label="Ortsname" value={edits.get(name) ?? name}
            onChange={(e) => {
              edits.set(name, e.target.value);
              redraw((n) => n + 1);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                e.currentTarget.blur();
              } else if (e.key === "Escape") {
                e.preventDefault();
                edits.set(name, name);
                e.currentTarget.blur();
              }
            }}
            onBlur={() => void renamePlace(name)} />
          <button type="button" className="secondary" onClick={() => {
            client.hideManualLocation(name).then(reload).catch(fail);
          }}>
            Entfernen
          </button>
        </div>
      ))}
    </div>
  );
}

export function CleanupPreferences({ store, cleanup }: { store: MainStore; cleanup: CleanupActions }) {
  const state = useStore(store);
  const busy = state.cleanupRunning || state.work.missingSearch !== null;
  return (
    <div className="preferences-color-list">
      <p className="preferences-note">
        Die Prüfung gilt für den gesamten geöffneten Katalog. Dateien werden dabei nicht verändert. Die Treffer erscheinen anschließend im
        Raster oder in der Liste und können dort ausgewählt werden.
      </p>
      <div className="cleanup-actions">
        {cleanupKinds.map(([kind, button]) => (
          <button key={kind} type="button" className="secondary" disabled={busy} onClick={() => void cleanup.runCleanup(kind)}>
            {button}
          </button>
        ))}
      </div>
      <p className="preferences-note">
        Eine fehlende Vorschau bedeutet nicht automatisch, dass die Datei beschädigt ist. Leere Dateien, Vorschaufehler und fehlende
        Vorschauen werden anhand der gespeicherten Katalogdaten gesucht. Die Suche nach nicht mehr vorhandenen Dateien prüft die
        Originalpfade und lässt sich abbrechen; nicht erreichbare Volumes und nicht lesbare Ordner werden übersprungen. Vorhandene
        Dateien können über das Kontextmenü in den Papierkorb gelegt werden; fehlende Dateien lassen sich aus dem Katalog entfernen.
      </p>
      {state.cleanupErrors.length > 0 && (
        <details className="cleanup-errors">
          <summary>{`Fehlerbericht der letzten Suche (${state.cleanupErrors.length})`}</summary>
          <pre>{state.cleanupErrors.join("\n\n")}</pre>
        </details>
      )}
    </div>
  );
}
