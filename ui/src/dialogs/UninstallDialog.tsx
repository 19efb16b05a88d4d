// Uninstalling: what goes to the trash is the core's answer to the current options, and only
// an explicitly confirmed, unchanged plan is executed.
import { useEffect, useRef, useState } from "react";
import { errorText, type Client, type UninstallPlan } from "../api/client";
import { countText } from "../app/format";
import { uninstallExecuteRunningText } from "../app/dialogRules";

export function UninstallDialog(p: {
  client: Pick<Client, "uninstallPlan" | "uninstallSelectCatalogs" | "uninstallExecute">;
  /** True while work runs that must end first. */
  workRunning: () => boolean;
  onClose: () => void;
}) {
  const [catalogs, setCatalogs] = useState(false);
  const [affinity, setAffinity] = useState(false);
  const [extra, setExtra] = useState<string[]>([]);
  const [plan, setPlan] = useState<UninstallPlan | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const [executing, setExecuting] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const request = useRef(0);
  const cancel = useRef<HTMLButtonElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const locked = executing || choosing;
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const closeRef = useRef(p.onClose);
  closeRef.current = p.onClose;

  useEffect(() => cancel.current?.focus(), []);
  // Every key belongs to the dialog while it is open; no other listener sees one.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      e.stopImmediatePropagation();
      if (e.key === "Escape") {
        e.preventDefault();
        if (!lockedRef.current) closeRef.current();
        return;
      }
      // Keys aimed outside the dialog do nothing there either.
      if (!dialog.current?.contains(e.target as Node)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  // A new plan for every change of the options; only the newest request's reply counts.
  useEffect(() => {
    const n = ++request.current;
    setPlan(null);
    setError(null);
    setConfirmed(false);
    p.client.uninstallPlan(catalogs, affinity, extra).then(
      (reply) => n === request.current && setPlan(reply),
      (e) => n === request.current && setError(errorText(e)),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [catalogs, affinity, extra]);

  const chooseCatalogs = async () => {
    setChoosing(true);
    setError(null);
    try {
      const paths = await p.client.uninstallSelectCatalogs();
      if (Array.isArray(paths) && paths.length > 0) {
        setCatalogs(true);
        setExtra((old) => [...new Set([...old, ...paths])]);
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setChoosing(false);
    }
  };
  const execute = async () => {
    if (!plan || !confirmed || executing) return;
    if (p.workRunning()) return setError(uninstallExecuteRunningText);
    setExecuting(true);
    setError(null);
    try {
      await p.client.uninstallExecute(plan.token);
    } catch (e) {
      setError(errorText(e));
      setExecuting(false);
    }
  };

  return (
    <div className="uninstall-overlay" role="presentation">
      <div ref={dialog} className="uninstall-dialog" role="dialog" aria-modal="true" aria-labelledby="uninstall-title">
        <h2 id="uninstall-title">Lumarko deinstallieren</h2>
        <div className="uninstall-content">
          <p>
            <strong>Achtung: Die App wird beendet und die unten aufgeführten Dateien und Ordner werden in den Papierkorb verschoben.</strong>
            {" Einstellungen und Vorschauen werden dabei entfernt. Sie können alle Dateien erst endgültig löschen, indem Sie den Papierkorb selbst leeren."}
          </p>
          <p>Bitte andere Lumarko-Instanzen vorher schließen. Bei einem Fehler bleiben betroffene Dateien an ihrem Ort. Nach dem Beenden öffnet sich ein Ergebnisbericht.</p>
          <fieldset disabled={locked}>
            <legend>Sollen die Katalogdatenbanken ebenfalls entfernt werden?</legend>
            <label>
              <input type="checkbox" checked={catalogs} onChange={(e) => setCatalogs(e.target.checked)} />
              Ja, auch Katalogdatenbanken und automatische Sicherheitskopien in den Papierkorb legen
            </label>
            <p className="uninstall-hint">
              {catalogs
                ? "Dabei gehen auch Sammlungen, Bewertungen, Stichwörter und andere ausschließlich im Katalog gespeicherte Angaben in den Papierkorb. Originaldateien bleiben erhalten."
                : "Katalogdatenbanken und automatische Sicherheitskopien bleiben an ihren bisherigen Speicherorten erhalten. Dafür bleiben die betreffenden App-Datenordner teilweise bestehen."}
            </p>
            <button type="button" className="secondary" onClick={() => void chooseCatalogs()}>Weitere gespeicherte Katalogdatenbanken auswählen …</button>
            {extra.length > 0 && (
              <p className="uninstall-hint">
                {`${countText(extra.length)} zusätzlich ausgewählt. `}
                <button type="button" className="secondary" onClick={() => setExtra([])}>Auswahl entfernen</button>
              </p>
            )}
          </fieldset>
          <fieldset disabled={locked}>
            <legend>Affinity-Arbeitskopien</legend>
            <label>
              <input type="checkbox" checked={affinity} onChange={(e) => setAffinity(e.target.checked)} />
              Auch den Schreibtischordner „Lumarko-Affinity“ in den Papierkorb legen
            </label>
            <p className="uninstall-hint">Darin können noch nicht übernommene Bearbeitungen liegen. Affinity selbst bleibt installiert.</p>
          </fieldset>
          {plan === null ? (
            <p role="status">Die Liste wird geprüft …</p>
          ) : (
            <>
              <h3>Diese vorhandenen Pfade werden in den Papierkorb verschoben</h3>
              <ul className="uninstall-paths">{plan.targets.map((t) => <li key={t}>{t}</li>)}</ul>
              {plan.retained.length > 0 && (
                <>
                  <h3>Diese Daten bzw. Ordner bleiben erhalten</h3>
                  <ul className="uninstall-paths">{plan.retained.map((t) => <li key={t}>{t}</li>)}</ul>
                </>
              )}
              {plan.notes.length > 0 && <ul className="uninstall-notes">{plan.notes.map((t) => <li key={t}>{t}</li>)}</ul>}
            </>
          )}
          {error && <p role="alert" className="uninstall-error">{error}</p>}
        </div>
        <footer>
          {/* Beside the buttons it enables, so it is in view however long the list. */}
          {plan !== null && (
            <label className="uninstall-confirm">
              <input type="checkbox" checked={confirmed} disabled={locked} onChange={(e) => setConfirmed(e.target.checked)} />
              Ich habe die Liste geprüft und möchte die ausgewählten Dateien in den Papierkorb verschieben.
            </label>
          )}
          <button ref={cancel} type="button" className="secondary" disabled={locked} onClick={p.onClose}>Abbrechen</button>
          <button type="button" className="danger" disabled={!plan || !confirmed || locked} onClick={() => void execute()}>
            {executing ? "App wird beendet …" : "App beenden und in den Papierkorb verschieben"}
          </button>
        </footer>
      </div>
    </div>
  );
}
