// The read-only comparison of the open catalogue with one of its backups.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { countText } from "../app/format";
import { comparisonSections, differenceLines, limitLine, type CatalogBackupComparison, type CatalogBackupDifference } from "../app/dialogRules";

type Row =
  | { kind: "heading"; title: string; count: number }
  | { kind: "entry"; entry: CatalogBackupDifference; lines: string[] }
  | { kind: "note"; text: string };

const lineHeight = 17;
const rowPadding = 8;
const overscanPx = 400;

function rowHeight(r: Row): number {
  if (r.kind === "heading") return 34;
  if (r.kind === "note") return lineHeight + rowPadding;
  return (1 + r.lines.length) * lineHeight + rowPadding;
}

/** The three sections as one list of rows of known height, so only the rows in view are drawn. */
function comparisonRows(c: CatalogBackupComparison): Row[] {
  const rows: Row[] = [];
  for (const section of comparisonSections(c)) {
    rows.push({ kind: "heading", title: section.title, count: section.count });
    if (section.entries.length === 0) rows.push({ kind: "note", text: "Keine Einträge" });
    for (const entry of section.entries) rows.push({ kind: "entry", entry, lines: differenceLines(entry) });
    const limit = limitLine(section.count, section.entries.length);
    if (limit) rows.push({ kind: "note", text: limit });
  }
  return rows;
}

export function ComparisonDialog(p: { catalogName: string; comparison: CatalogBackupComparison; onClose: () => void }) {
  const done = useRef<HTMLButtonElement>(null);
  useEffect(() => done.current?.focus(), []);
  const rows = useMemo(() => comparisonRows(p.comparison), [p.comparison]);
  const offsets = useMemo(() => {
    const out = [0];
    for (const r of rows) out.push(out[out.length - 1] + rowHeight(r));
    return out;
  }, [rows]);
  const total = offsets[offsets.length - 1];
  const box = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(600);
  useLayoutEffect(() => {
    if (box.current) setHeight(box.current.clientHeight || 600);
  }, []);
  // The first row ending below the top of the drawn range, by halving.
  let lo = 0;
  let hi = rows.length;
  const from = top - overscanPx;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= from) lo = mid + 1;
    else hi = mid;
  }
  const drawn: number[] = [];
  for (let i = lo; i < rows.length && offsets[i] < top + height + overscanPx; i++) drawn.push(i);
  return (
    <div className="preferences-backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="preferences-panel comparison-panel" role="dialog" aria-modal="true" aria-label="Katalogvergleich">
        <header>
          <strong>Katalogvergleich</strong>
          <button type="button" className="dialog-close" title="Schließen" aria-label="Schließen" onClick={p.onClose}>×</button>
        </header>
        <p className="preferences-note">
          Aktueller Katalog: <strong>{p.catalogName}</strong> · Vergleich: <strong>{p.comparison.backup_name}</strong>
          <br />
          Der Vergleich ist schreibgeschützt.
        </p>
        <div ref={box} className="catalog-comparison-list" style={{ height: Math.min(total, window.innerHeight * 0.6) }}
          onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
          <div style={{ position: "relative", height: total }}>
            {drawn.map((i) => {
              const r = rows[i];
              const style = { position: "absolute" as const, top: offsets[i], height: rowHeight(r), left: 0, right: 0 };
              if (r.kind === "heading")
                return (
                  <h3 key={i} style={style} className="comparison-heading">
                    {r.title} <small>{countText(r.count)}</small>
                  </h3>
                );
              if (r.kind === "note") return <p key={i} style={style} className="comparison-note">{r.text}</p>;
              return (
                <article key={i} style={style}>
                  <strong title={r.entry.path}>{r.entry.path}</strong>
                  {r.lines.length > 0 && <pre>{r.lines.join("\n")}</pre>}
                </article>
              );
            })}
          </div>
        </div>
        <footer>
          <button ref={done} type="button" className="primary" onClick={p.onClose}>Fertig</button>
        </footer>
      </div>
    </div>
  );
}
