// The read-only comparison of the open catalogue with one of its backups.
import { useEffect, useRef } from "react";
import { countText } from "../app/format";
import { comparisonSections, differenceLines, limitLine, type CatalogBackupComparison } from "../app/dialogRules";

export function ComparisonDialog(p: { catalogName: string; comparison: CatalogBackupComparison; onClose: () => void }) {
  const done = useRef<HTMLButtonElement>(null);
  useEffect(() => done.current?.focus(), []);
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
        <div className="catalog-comparison-list">
          {comparisonSections(p.comparison).map((section) => {
            const limit = limitLine(section.count, section.entries.length);
            return (
              <section key={section.title} aria-label={section.title}>
                <h3>
                  {section.title} <small>{countText(section.count)}</small>
                </h3>
                {section.entries.length === 0 ? (
                  <p className="comparison-empty">Keine Einträge</p>
                ) : (
                  section.entries.map((entry, i) => {
                    const lines = differenceLines(entry);
                    return (
                      <article key={`${i}|${entry.path}`}>
                        <strong>{entry.path}</strong>
                        {lines.length > 0 && <pre>{lines.join("\n")}</pre>}
                      </article>
                    );
                  })
                )}
                {limit && <p className="comparison-limit">{limit}</p>}
              </section>
            );
          })}
        </div>
        <footer>
          <button ref={done} type="button" className="primary" onClick={p.onClose}>Fertig</button>
        </footer>
      </div>
    </div>
  );
}
