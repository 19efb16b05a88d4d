// The plan of the relocated-files search, shown for confirmation before the core relinks it.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { countOf } from "../app/format";
import { relinkCounts, type RelinkPlan } from "../app/dialogRules";

export function RelinkDialog(p: { plan: RelinkPlan; busy: boolean; onCancel: () => void; onApply: () => void }) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  const [before, bold, after] = relinkCounts(p.plan);
  const n = p.plan.matches.length;
  return (
    <div className="confirm-backdrop">
      <div className="confirm-panel relink-panel" role="dialog" aria-modal="true" aria-label="Verschobene Dateien suchen">
        <header>
          <strong>Verschobene Dateien suchen</strong>
        </header>
        <p className="confirm-message">
          Ausgangsordner: <strong>{p.plan.folder}</strong>
          <br />
          Suchordner mit Unterordnern: <strong>{p.plan.search_folder}</strong>
        </p>
        <p className="relink-counts">
          {before}
          <strong>{bold}</strong>
          {after}
        </p>
        <p className="relink-note">
          Zuordnung anhand von exakt gleichem Dateinamen und gleicher Dateigröße. Dies ist kein Inhaltsvergleich. Bitte die
          vorgeschlagenen Pfade prüfen. Nur die aufgeführten Einträge werden nach Bestätigung verbunden; Dateien bleiben unverändert.
        </p>
        {n === 0 ? (
          <p className="relink-empty">Keine eindeutigen Zuordnungen gefunden. Gegebenenfalls einen anderen oder engeren Suchordner wählen.</p>
        ) : (
          <RelinkResults plan={p.plan} />
        )}
        <p className="relink-note">
          Bewertungen, Schlagwörter, Vorschauen und Sammlungszuordnungen bleiben erhalten. Nach dem Übernehmen wird die bisherige
          Rückgängig-/Wiederholen-Liste geleert.
        </p>
        <footer>
          <button ref={first} type="button" className="secondary" onClick={p.onCancel}>
            {p.busy ? "Suche abbrechen" : "Abbrechen"}
          </button>
          <button type="button" className="primary" disabled={p.busy || n === 0} onClick={p.onApply}>
            {p.busy ? "Prüfe und verbinde …" : `${countOf(n, "Datei", "Dateien")} verbinden`}
          </button>
        </footer>
      </div>
    </div>
  );
}

const rowHeight = 40;
const overscan = 12;

/** One entry per match; only the rows in view are drawn, so ten thousand open at once. */
function RelinkResults({ plan }: { plan: RelinkPlan }) {
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(400);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (box.current) setHeight(box.current.clientHeight || 400);
  }, []);
  const n = plan.matches.length;
  const first = Math.max(0, Math.floor(top / rowHeight) - overscan);
  const last = Math.min(n, Math.ceil((top + height) / rowHeight) + overscan);
  return (
    <div ref={box} className="relink-results" tabIndex={0} aria-label="Vorgeschlagene Zuordnungen"
      style={{ height: Math.min(n * rowHeight + 10, window.innerHeight * 0.4) }} onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
      <div style={{ position: "relative", height: n * rowHeight }}>
        {plan.matches.slice(first, last).map((m, i) => (
          <div key={m.asset_id} className="relink-result" style={{ position: "absolute", top: (first + i) * rowHeight, height: rowHeight, left: 0, right: 0 }}>
            <span title={m.old_path}>{m.old_path}</span>
            <strong title={m.new_path}>→ {m.new_path}</strong>
          </div>
        ))}
      </div>
    </div>
  );
}
