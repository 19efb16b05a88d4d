// The "Dateiserver" tab (ssh file servers with their programs, roles and folder mappings, and
// the connection check) and the clean-up of outdated editor-analysis packages.
import { useEffect, useRef, useState } from "react";
import { errorText, type Client } from "../api/client";
import {
  checkStatus, cleanupKeys, cleanupSummary, editServer, mappingLine, newServer, portText, portValue, removeServer, serverLabel,
  type AnalysisCleanupResult, type FileServer, type ServerCheckResult, type ServerSettings, type ServerMapping,
} from "../app/dialogRules";
import { PlusIcon } from "../widgets/icons";

const idleText =
  "Änderungen werden mit Speichern übernommen. Tabwechsel oder Schließen verwirft ungespeicherte Eingaben. Die Prüfung erzeugt und entfernt eine eigene versteckte Prüfdatei.";

type ServerClient = Pick<Client, "remoteVideoSettings" | "saveRemoteVideoSettings" | "checkRemoteVideoServer">;

export function FileServerPreferences({ client, onSaved, newId = () => crypto.randomUUID() }: {
  client: ServerClient;
  onSaved: () => void;
  newId?: () => string;
}) {
  const [doc, setDoc] = useState<ServerSettings>({ version: 2, servers: [] });
  const [selected, setSelected] = useState("");
  const [loading, setLoading] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [result, setResult] = useState<ServerCheckResult | null>(null);
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    client.remoteVideoSettings().then(
      (reply) => {
        if (!shown.current) return;
        const settings: ServerSettings = { ...reply, version: reply?.version ?? 2, servers: Array.isArray(reply?.servers) ? reply.servers : [] };
        setDoc(settings);
        setLoaded(true);
        setSelected(settings.servers[0]?.id ?? "");
      },
      (e) => shown.current && setStatus(errorText(e)),
    ).finally(() => shown.current && setLoading(false));
    return () => {
      shown.current = false;
    };
  }, [client]);

  const server = doc.servers.find((s) => s.id === selected) ?? null;
  const fresh = () => {
    setResult(null);
    setStatus("");
  };
  const edit = (patch: Partial<FileServer>) => {
    if (!server) return;
    setDoc((d) => editServer(d, server.id, patch));
    fresh();
  };
  const setMapping = (i: number, patch: Partial<ServerMapping>) =>
    server && edit({ mappings: server.mappings.map((m, j) => (j === i ? { ...m, ...patch } : m)) });

  const check = async () => {
    if (!server || busy) return;
    setBusy(true);
    setStatus("Verbindung, Programme und Ordnerzuordnungen werden geprüft …");
    setResult(null);
    try {
      const r = await client.checkRemoteVideoServer(server);
      if (!shown.current) return;
      setResult(r);
      setStatus(checkStatus(r));
    } catch (e) {
      if (shown.current) setStatus(errorText(e));
    } finally {
      if (shown.current) setBusy(false);
    }
  };
  const save = async () => {
    if (busy || loading || !loaded) return;
    setBusy(true);
    setStatus("");
    try {
      await client.saveRemoteVideoSettings(doc);
      onSaved();
    } catch (e) {
      if (shown.current) setStatus(errorText(e));
    } finally {
      if (shown.current) setBusy(false);
    }
  };

  const text = (label: string, value: string, onChange: (v: string) => void, extra: Record<string, unknown> = {}) => (
    <label>
      <span>{label}</span>
      <input value={value} aria-label={label} onChange={(e) => onChange(e.target.value)} {...extra} />
    </label>
  );
  const plainText = { autoCapitalize: "off", autoCorrect: "off", spellCheck: false };

  return (
    <form id="file-server-preferences-form" className="file-server-preferences preferences-color-list"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}>
      <p className="preferences-note">
        Dateiserver für Video-Bereichsexporte, Editoranalysen und Katalogvorschauen einrichten. Voraussetzung: SSH-Schlüsselzugang,
        bestätigter Hostschlüssel, FFmpeg und FFprobe auf einem macOS- oder Linux-Dateiserver. Ohne passende aktive Zuordnung wird auf
        diesem Rechner exportiert.
      </p>
      <div className="file-server-layout">
        <div>
          <div className="file-server-list" aria-label="Dateiserver">
            {doc.servers.map((s) => (
              <button key={s.id} type="button" className={s.id === selected ? "active" : ""} disabled={busy}
                onClick={() => {
                  setSelected(s.id);
                  fresh();
                }}>
                {serverLabel(s)}
              </button>
            ))}
          </div>
          <button type="button" className="secondary" disabled={busy || loading || !loaded}
            onClick={() => {
              const s = newServer(newId());
              setDoc((d) => ({ ...d, servers: [...d.servers, s] }));
              setSelected(s.id);
              fresh();
            }}>
            <PlusIcon /> Dateiserver hinzufügen
          </button>
        </div>
        <div className="file-server-editor">
          {loading ? (
            <p role="status">Dateiserver werden geladen …</p>
          ) : !server ? (
            <p>Noch kein Dateiserver eingerichtet. Fügen Sie einen Dateiserver hinzu.</p>
          ) : (
            <fieldset disabled={busy}>
              <div className="file-server-heading">
                <label>
                  <input type="checkbox" checked={server.enabled} onChange={(e) => edit({ enabled: e.target.checked })} />
                  Dateiserver verwenden
                </label>
                <button type="button" className="secondary"
                  onClick={() => {
                    const r = removeServer(doc, server.id);
                    setDoc(r.doc);
                    setSelected(r.selected);
                    fresh();
                  }}>
                  Dateiserver entfernen
                </button>
              </div>
              <div className="file-server-fields">
                {text("Name", server.name, (name) => edit({ name }))}
                {text("Serveradresse", server.host, (host) => edit({ host }), { placeholder: "Adresse oder Hostname", ...plainText })}
                {text("Benutzername", server.user, (user) => edit({ user }), plainText)}
                <label>
                  <span>SSH-Port</span>
                  <input type="number" min={1} max={65535} aria-label="SSH-Port" value={portText(server.port)}
                    onChange={(e) => edit({ port: portValue(e.target.value) })} />
                </label>
                {text("FFmpeg auf dem Server", server.ffmpeg, (ffmpeg) => edit({ ffmpeg }), { placeholder: "Automatisch suchen", spellCheck: false })}
                {text("FFprobe auf dem Server", server.ffprobe, (ffprobe) => edit({ ffprobe }), { placeholder: "Automatisch suchen", spellCheck: false })}
              </div>
              <h3>Katalogisierung</h3>
              <label>
                <input type="checkbox" checked={server.catalogueEnabled} onChange={(e) => edit({ catalogueEnabled: e.target.checked })} />
                Metadaten und Katalogvorschauen auf diesem Server vorbereiten
              </label>
              <p className="preferences-note">
                Für Video, Ton, JPEG und PNG. Der Server benötigt Python 3, FFmpeg und FFprobe. Die Ordnersuche und der Katalog bleiben auf
                diesem Rechner; spezielle Bildformate behalten ihre bisherige Verarbeitung. Vorbereitete Daten werden auf dem Server zur
                erneuten Verwendung gespeichert.
              </p>
              <h3>Editoranalysen</h3>
              <label>
                <input type="checkbox" checked={server.analysisEnabled} onChange={(e) => edit({ analysisEnabled: e.target.checked })} />
                Editoranalysen auf diesem Server ausführen
              </label>
              <p className="preferences-note">
                Zusätzlich wird Python 3 auf dem Server benötigt. Bestätigte Aufträge laufen dort auch bei geschlossener App oder
                zugeklapptem Notebook weiter. Der Server muss eingeschaltet bleiben.
              </p>
              {text("Analyseordner auf dem Server", server.analysisRoot, (analysisRoot) => edit({ analysisRoot }),
                { placeholder: "Automatisch im Benutzerordner des Servers", spellCheck: false })}
              <p className="preferences-note">
                Fertige Analysen werden automatisch übernommen. Vollständige lokale Analysen werden auf dem Server bereitgestellt, statt
                erneut berechnet zu werden. Andere Lumarko-Rechner mit demselben Serverzugang und Analyseordner verwenden diese Ergebnisse
                ebenfalls. Pro Analyseordner läuft ein Auftrag zur Zeit. Erneutes Vorbereiten übernimmt einen fehlgeschlagenen oder
                abgebrochenen Auftrag erneut in die Warteschlange.
              </p>
              <h3>Laufwerkszuordnungen</h3>
              <p className="preferences-note">
                Beide Pfade müssen denselben Ordner bezeichnen: links auf diesem Rechner, rechts auf dem Dateiserver. Bei verschachtelten
                Zuordnungen gilt der genaueste passende Ordner.
              </p>
              {server.mappings.map((m, i) => (
                <div key={i} className="file-server-mapping">
                  {text(`Eingebundener Ordner ${i + 1}`, m.localRoot, (localRoot) => setMapping(i, { localRoot }),
                    { placeholder: "/mnt/Medien", spellCheck: false })}
                  {text(`Ordner auf dem Server ${i + 1}`, m.remoteRoot, (remoteRoot) => setMapping(i, { remoteRoot }),
                    { placeholder: "/mnt/Medien oder /srv/medien", spellCheck: false })}
                  <button type="button" className="secondary" aria-label={`Zuordnung ${i + 1} entfernen`} disabled={server.mappings.length <= 1}
                    onClick={() => edit({ mappings: server.mappings.filter((_, j) => j !== i) })}>
                    ×
                  </button>
                </div>
              ))}
              <div className="file-server-actions">
                <button type="button" className="secondary" onClick={() => edit({ mappings: [...server.mappings, { localRoot: "", remoteRoot: "" }] })}>
                  <PlusIcon /> Zuordnung hinzufügen
                </button>
                <button type="button" className="secondary" onClick={() => void check()}>Verbindung prüfen</button>
              </div>
            </fieldset>
          )}
          {result && (
            <div className="file-server-result">
              <p>
                Verbunden mit <strong>{result.hostname}</strong>
              </p>
              <p>
                {`FFmpeg: ${result.ffmpeg}`}
                <br />
                {`FFprobe: ${result.ffprobe}`}
              </p>
              {result.analysis && <p>{result.analysis}</p>}
              {(result.mappings ?? []).map((m, i) => <p key={i}>{mappingLine(i, m)}</p>)}
            </div>
          )}
          <p className="file-server-status" role="status">{status || idleText}</p>
        </div>
      </div>
    </form>
  );
}

/** "Alte Editoranalysen" in the clean-up tab: a dry run lists outdated packages, a second call deletes them. */
export function AnalysisCleanupSection({ client }: { client: Pick<Client, "analysisCleanup"> }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<AnalysisCleanupResult | null>(null);
  const shown = useRef(true);
  useEffect(() => () => void (shown.current = false), []);
  const run = async (keys: string[]) => {
    setBusy(true);
    setError(null);
    try {
      const r = await client.analysisCleanup(keys);
      if (shown.current) setResult({ items: r?.items ?? [], deleted: r?.deleted ?? [], errors: r?.errors ?? [] });
    } catch (e) {
      if (shown.current) setError(errorText(e));
    } finally {
      if (shown.current) setBusy(false);
    }
  };
  return (
    <section className="analysis-cleanup">
      <h3>Alte Editoranalysen</h3>
      <p className="preferences-note">
        Prüft lokale und aktivierte Serverablagen. Angeboten werden nur alte Pfade mit eindeutigem, vollständig geprüftem Ersatz lokal
        und auf dem Server. Nicht erreichbare Datenträger, laufende Aufträge und aktuelle Analysen bleiben erhalten.
      </p>
      <div className="cleanup-actions">
        <button type="button" className="secondary" disabled={busy} onClick={() => void run([])}>Alte Analysepakete prüfen</button>
        {result && (
          <button type="button" className="secondary" disabled={busy || result.items.length === 0 || result.deleted.length > 0}
            onClick={() => void run(cleanupKeys(result))}>
            Geprüfte alte Analysepakete löschen
          </button>
        )}
      </div>
      {busy && <p role="status">Analyseablagen werden geprüft …</p>}
      {error && <p role="alert" className="cleanup-error">{error}</p>}
      {result && (
        <>
          <p className="analysis-cleanup-summary">{cleanupSummary(result)}</p>
          <details>
            <summary>Geprüfte Pfade</summary>
            {result.items.map((item) => (
              <p key={`${item.location}:${item.key}`}>
                {`${item.location}: ${item.source}`}
                <br />
                {`Ersatz: ${item.replacement}`}
              </p>
            ))}
          </details>
          {result.errors.map((e, i) => <p key={i} role="alert" className="cleanup-error">{e}</p>)}
        </>
      )}
    </section>
  );
}
