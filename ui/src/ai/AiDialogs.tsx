// The dialog "KI", the output controls it shares with the AI steps of the effects, the Topaz
// dialogs, the AI and Topaz status lines and the overlay of running map jobs.
import { countOf, countText } from "../app/format";
import { Fragment, useEffect, useState, type ReactNode } from "react";
import { readAiOutput, readImageModels, type KeyValueStorage } from "../app/settings";
import { useStore, useStorePart, type Store } from "../app/store";
import {
  aiQualities, aiSizes, capabilityText, modelChoices, modelLabel, modelNote, panoramaInstruction, sentenceLines, sizeDescription, supportsFixedSizes,
  supportsTopQualities, writeAiOutput, writeDefaultModel, type AiOutput,
} from "./aiRules";
import type { AiActions } from "./aiActions";
import { topazStatusText, type AiStore } from "./aiState";
import type { MainState } from "../app/mainState";
import "../slideshow/slideshow.css";

function Lines({ text }: { text: string }) {
  return <>{sentenceLines(text).map((l, i) => <Fragment key={i}>{i > 0 && <br />}{l}</Fragment>)}</>;
}

export function OutputControls(p: {
  options: AiOutput;
  model: string;
  width: number | null | undefined;
  height: number | null | undefined;
  previewLabel?: string | null;
  modelControl: ReactNode;
  onChange: (o: AiOutput) => void;
}) {
  const fixed = supportsFixedSizes(p.model);
  const top = supportsTopQualities(p.model);
  const problem = capabilityText(p.model, p.options);
  return (
    <div className="ai-output-controls">
      {p.modelControl}
      <label>
        Ausgabegröße
        <select aria-label="KI-Ausgabegröße" value={p.options.size} onChange={(e) => p.onChange({ ...p.options, size: e.target.value })}>
          {aiSizes.map(([k, t]) => <option key={k} value={k} disabled={k !== "auto" && !fixed}>{t}</option>)}
        </select>
      </label>
      <label>
        Qualität
        <select aria-label="KI-Ausgabequalität" value={p.options.quality} onChange={(e) => p.onChange({ ...p.options, quality: e.target.value })}>
          {aiQualities.map(([k, t]) => <option key={k} value={k} disabled={(k === "xhigh" || k === "max") && !top}>{t}</option>)}
        </select>
      </label>
      <p className="ai-size-description">
        {p.previewLabel && <><strong>{p.previewLabel}</strong>: </>}
        <Lines text={sizeDescription(p.width, p.height, p.options.size)} />
      </p>
      {problem && <p role="alert"><Lines text={problem} /></p>}
      <small>
        Größere Ausgaben und höhere Qualitätsstufen können mehr kosten und länger dauern.
        <br />
        Die empfangene Datei wird ohne nachträgliche Vergrößerung gespeichert.
      </small>
    </div>
  );
}

export function AiDialog({ ai, actions, storage, mac }: { ai: AiStore; actions: AiActions; storage: KeyValueStorage | null; mac: boolean }) {
  const s = useStore(ai);
  const req = s.dialog!;
  const busy = s.aiRunning;
  const [options, setOptions] = useState(() => readAiOutput(storage));
  const [models, setModels] = useState(() => readImageModels(storage));
  const n = req.assetIds.length;
  const setReq = (patch: Partial<typeof req>) => ai.set((x) => ({ dialog: x.dialog && { ...x.dialog, ...patch } }));
  const close = () => !busy && ai.set({ dialog: null });
  const panorama = req.mode === "panorama" && n > 1;
  const primary = n === 1 ? "KI erzeugen" : panorama ? "KI-Panorama erzeugen" : "KI-Stapel starten";
  return (
    <div className="preferences-backdrop ai-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <section className="preferences-panel ai-prompt-panel" role="dialog" aria-modal="true" aria-label="KI">
        <header>
          <strong>KI</strong>
          <button type="button" title="Schließen" aria-label="Schließen" disabled={busy} onClick={close}>×</button>
        </header>
        <div className="preferences-content">
          {n > 1 && (
            <label className="preference-row ai-panorama-option">
              <input type="checkbox" aria-label="Panorama erstellen" checked={req.mode === "panorama"}
                onChange={(e) =>
                  setReq(e.target.checked
                    ? { mode: "panorama", instruction: req.instruction.trim() === "" ? panoramaInstruction : req.instruction }
                    : { mode: "batch", instruction: req.instruction === panoramaInstruction ? "" : req.instruction })} />
              <div>
                <strong>Panorama erstellen</strong>
                <small>{`Ohne Häkchen: ${countOf(n, "Bild", "Bilder")} einzeln bearbeiten.`}</small>
              </div>
            </label>
          )}
          <p className="preferences-note">
            {n === 1 ? (
              <>
                <strong>{req.asset.filename}</strong> wird erst nach „KI erzeugen“ an OpenAI zur KI-Verarbeitung übertragen.
                <br />Das Ergebnis wird als neue Variante neben diesem Bild katalogisiert.
              </>
            ) : panorama ? (
              <>
                <strong>{`Panorama aus ${countOf(n, "Bild", "Bildern")}:`}</strong> Erst nach „KI-Panorama erzeugen“ werden die Bilder gemeinsam und in dieser Auswahlreihenfolge an OpenAI übertragen.
                <br />Das gemeinsame Ergebnis erhält den natürlich letzten Bildnamen mit .pan. und wird neben diesem Bild katalogisiert. Die Ursprungsbilder werden gespeichert und mit PAN im Raster oder in der Liste rot markiert.
              </>
            ) : (
              <>
                <strong>{`${countOf(n, "Bild", "Bilder")} einzeln bearbeiten:`}</strong> Erst nach „KI-Stapel starten“ wird jedes Bild nacheinander mit derselben Anweisung separat an OpenAI übertragen.
                <br />Jedes Ergebnis wird als neue Variante neben seinem jeweiligen Original katalogisiert.
                <br />Die gewählten Ausgabeoptionen gelten pro Bild; das Seitenverhältnis wird für jedes Bild einzeln berechnet.
              </>
            )}
            <br />Dafür entstehen API-Kosten.
            <br />Die Originale bleiben unverändert.
          </p>
          <OutputControls options={options} model={models.model} width={req.asset.width} height={req.asset.height}
            onChange={(o) => {
              writeAiOutput(storage, o);
              setOptions(o);
            }}
            modelControl={
              <label>
                Bildmodell
                <select value={models.model} disabled={busy} onChange={(e) => {
                  writeDefaultModel(storage, e.target.value);
                  setModels(readImageModels(storage));
                }}>
                  {modelChoices(models.models, models.model).map((m) => <option key={m} value={m}>{modelLabel(m)}</option>)}
                </select>
                <small>{modelNote(models.model)}</small>
              </label>
            } />
          {panorama && (
            <p className="preferences-note">
              Bei Panoramen wird für feste Ausgabegrößen das Seitenverhältnis des ersten Bildes verwendet.
              <br />Für eine freie Panoramaform Automatisch als Ausgabegröße wählen.
            </p>
          )}
          <div className="preference-row app-list-row">
            <div>
              <strong>Anweisung</strong>
              <small>{`Der Text im Eingabefeld kann mit ${mac ? "⌘C" : "Strg+C"} kopiert und anschließend angepasst werden.`}</small>
            </div>
            <textarea autoFocus placeholder="Was soll retuschiert werden?" aria-label="Anweisung" disabled={busy} value={req.instruction}
              onChange={(e) => setReq({ instruction: e.target.value })} />
          </div>
        </div>
        <footer>
          <button type="button" className="secondary" disabled={busy} onClick={close}>Abbrechen</button>
          <button type="button" className="primary" disabled={busy || req.instruction.trim() === ""} onClick={() => void actions.start()}>{primary}</button>
        </footer>
      </section>
    </div>
  );
}

export function TopazDialogs({ ai, actions }: { ai: AiStore; actions: AiActions }) {
  const s = useStore(ai);
  if (s.topazKeyMissing)
    return (
      <div className="preferences-backdrop ai-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && ai.set({ topazKeyMissing: false })}>
        <section className="preferences-panel ai-prompt-panel" role="dialog" aria-modal="true" aria-label="Topaz-API-Key fehlt">
          <header>
            <strong>Topaz</strong>
            <button type="button" title="Schließen" aria-label="Schließen" onClick={() => ai.set({ topazKeyMissing: false })}>×</button>
          </header>
          <p className="preferences-note">Verarbeitung ohne gültigen API-Key nicht möglich.</p>
          <footer>
            <button type="button" className="secondary" onClick={() => ai.set({ topazKeyMissing: false })}>Abbrechen</button>
            <button type="button" className="primary" onClick={() => {
              ai.set({ topazKeyMissing: false });
              window.dispatchEvent(new CustomEvent("lumarko:open-preferences-tab", { detail: "ai-retouch" }));
            }}>API Keys öffnen</button>
          </footer>
        </section>
      </div>
    );
  const d = s.topazDialog;
  if (!d) return null;
  const busy = s.topazRunning;
  const close = () => !busy && ai.set({ topazDialog: null });
  return (
    <div className="preferences-backdrop ai-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <section className="preferences-panel ai-prompt-panel" role="dialog" aria-modal="true" aria-label="Topaz 2× hochskalieren">
        <header>
          <strong>Topaz 2× hochskalieren</strong>
          <button type="button" title="Schließen" aria-label="Schließen" onClick={close}>×</button>
        </header>
        <p className="preferences-note">
          <strong>{d.filename}</strong> wird nach „Topaz starten“ an Topaz zur Cloud-Verarbeitung übertragen. Die API kann Credits verbrauchen. Das Original bleibt unverändert; die Ausgabe wird als neue Variante direkt daneben katalogisiert.
        </p>
        <footer>
          <button type="button" className="secondary" disabled={busy} onClick={close}>Abbrechen</button>
          <button type="button" className="primary" disabled={busy} onClick={() => void actions.upscale(d)}>Topaz starten</button>
          <button type="button" className="secondary" disabled={busy} onClick={() => void actions.dontShowTopazAgain(d)}>Nicht wieder anzeigen</button>
        </footer>
      </section>
    </div>
  );
}

/**
 * The AI and Topaz status lines while a request runs; in the viewer also the effect and conversion
 * runs. The work is read from the store here, so a file's progress renders only these lines.
 */
export function AiStatusLines(p: {
  ai: AiStore;
  effects: { readonly working: boolean; cancelEffects: () => void; cancelConversion: () => void };
  viewerOpen: boolean;
  store: Store<Pick<MainState, "work">>;
}) {
  const s = useStore(p.ai);
  const w = useStorePart(p.store, (m) => m.work);
  const lines: ReactNode[] = [];
  const queue = {
    working: p.effects.working,
    cancelRequested: w.effectCancelRequested,
    following: Math.max(0, (w.effect?.total ?? 0) - (w.effect?.processed ?? 0) - 1) + w.queuedFiles,
    cancel: p.effects.cancelEffects,
  };
  const cancelButton = (requested: boolean, cancel: () => void) => (
    <button type="button" disabled={requested} onClick={cancel}>{requested ? "Abbruch angefordert" : "Abbrechen"}</button>
  );
  if (p.viewerOpen && w.effect && s.aiAsset === null)
    lines.push(
      <div key="effect" className="ai-job-status" role="status">
        {`Effekt „${w.effect.name}“ · ${countText(w.effect.processed)} von ${countText(w.effect.total)} · ${w.effect.filename}`}
        {cancelButton(w.effectCancelRequested, queue.cancel)}
      </div>,
    );
  if (p.viewerOpen && w.conversion)
    lines.push(
      <div key="conversion" className="ai-job-status" role="status">
        {`${w.conversion.label || "Medienkonvertierung"} · ${countText(w.conversion.processed)} von ${countText(w.conversion.total)} · ${w.conversion.filename}`}
        {cancelButton(w.conversionCancelRequested, p.effects.cancelConversion)}
      </div>,
    );
  if (s.aiAsset !== null)
    lines.push(
      <div key="ai" className="ai-job-status" role="status" aria-live="polite">
        {`KI erzeugt „${s.aiAsset}“ im Hintergrund …`}
        {queue.working && (queue.cancelRequested ? " · Abbruch angefordert; aktuelles Bild wird fertiggestellt" : ` · ${queue.following} weitere folgen`)}
        {queue.working && (
          <button type="button" disabled={queue.cancelRequested} onClick={queue.cancel}>{queue.cancelRequested ? "Abbruch angefordert" : "Abbrechen"}</button>
        )}
      </div>,
    );
  if (s.topazRunning)
    lines.push(
      <div key="topaz" className="ai-job-status" role="status" aria-live="polite">
        {topazStatusText(s)}
      </div>,
    );
  return <>{lines}</>;
}

const mapLabels = {
  texture: ["Textur-Maps", [5, 10, 20], "Textur-Maps werden erzeugt"],
  normal: ["Normal Maps", [5, 10, 20], "Normal Maps werden erzeugt"],
  specular: ["Specular Map", [], "Specular Map wird erzeugt"],
} as const;

export function MapOverlay({ ai }: { ai: AiStore }) {
  const s = useStore(ai);
  const kind = s.maps.texture ? "texture" : s.maps.normal ? "normal" : s.maps.specular ? "specular" : null;
  const [step, setStep] = useState(0);
  useEffect(() => {
    if (!kind) return;
    const t = setInterval(() => setStep((k) => (k + 1) % 3), 260);
    return () => clearInterval(t);
  }, [kind]);
  if (!kind) return null;
  const [label, levels, aria] = mapLabels[kind];
  return (
    <div className="rotation-overlay map-overlay" role="status" aria-live="polite" aria-label={aria}>
      <span className={`generation-loader step-${step}`}><i /><i /><i /></span>
      <span>{levels.length > 0 ? `${label}: Stufen ${levels.join(" · ")}` : `${label} wird erzeugt …`}</span>
    </div>
  );
}
